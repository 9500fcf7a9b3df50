// Tornado's small general library: strings, numbers and memory sizes, UTF-8
// and UTF-16 conversions, a registry of temporary files, signal and taskbar
// hooks and a system random source. The codec itself uses only the message
// path of its fatal errors (malloc_msg, utf8_to_oem, utf8_to_utf16); the
// rest is offered to hosts.
//
// Wide texts are UTF-16 (char16_t). The console code page is UTF-8 here, so
// the "OEM" conversions are round trips through UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using tor_wchar = char16_t;

// Size of the message buffers of the fatal-error path.
constexpr size_t kTorMessageSize = 262144;

// malloc; a failure is a fatal error "ERROR: can't alloc %lu memory bytes".
void* malloc_msg(unsigned size);
// UTF-8 text to the console's code page in out (at least as large as the
// text); returns out.
char* utf8_to_oem(const char* utf8, char* out);
// Console text back to UTF-8 in out; returns out.
char* oem_to_utf8(const char* oem, char* out);
// Decodes one- to four-byte sequences by their lead byte (continuation bytes
// are not checked, except that a sequence cut by the terminating zero
// becomes '?'); a lone continuation byte becomes '?'; code points above
// 0xFFFF become surrogate pairs. The zero is copied. Returns out.
tor_wchar* utf8_to_utf16(const char* utf8, tor_wchar* out);
// Encodes to UTF-8, joining surrogate pairs. Returns out.
char* utf16_to_utf8(const tor_wchar* wide, char* out);

// Copies at most size - 1 characters and terminates (size >= 1).
char* strncopy(char* dst, const char* src, int size);
// Cuts str in place at each separator into at most max - 1 parts (the last
// keeps any further separators), stores them and a null pointer in parts;
// returns the number of parts.
int split(char* str, char separator, char** parts, int max);
// Joins a null-terminated list with the separator between items into out,
// truncated to size bytes with the terminator.
void join(char** parts, const char* separator, char* out, int size);
// The text after prefix in the first part that starts with it, else null.
char* search_param(char** parts, const char* prefix);
// Replaces every occurrence of from, each time in a new string from new[]
// (the previous one, which must come from new[] too, is deleted). `to` must
// not contain `from`.
char* subst(char* str, const char* from, const char* to);
// A new string from malloc_msg with the first occurrence of pattern replaced
// (a plain copy without one).
char* str_replace(const char* str, const char* pattern, const char* text);
// A new string from new[] with `length` characters at `position` replaced.
char* str_replace_n(const char* str, int position, int length, const char* text);
// Cuts trailing white space in place; returns the first non-space character.
char* trim_spaces(char* str);
// Optional "=", then decimal digits to the end; anything else sets *error.
int parseInt(const char* str, int* error);
double parseDouble(const char* str);
// Optional "=", digits, then a unit: "^" (2 to that power), "b", "k", "m",
// "g"; digits alone take default_unit. Anything else sets *error and gives 0.
unsigned parseMem(const char* str, int* error, char default_unit);
uint64_t parseMem64(const char* str, int* error, char default_unit);
// "0b", or whole gigabytes, megabytes, kilobytes ("%.0lfgb", ...), or bytes.
char* showMem(unsigned size, char* out);
// As showMem, whole terabytes first.
char* showMem64(uint64_t size, char* out);
// Below 32 KiB unchanged; below 32 MiB down to KiB; else down to MiB.
unsigned rounddown_mem(unsigned size);
// Lower-case hexadecimal, two characters per byte, terminated.
void encode16(const uint8_t* data, int length, char* out);
// Pairs of hexadecimal digits (either case) to bytes; stops at the end or a
// single last digit. Returns the bytes written.
int decode16(const char* hex, uint8_t* out);
// As decode16, but the letters a to f give 0 to 5 (kept for old data).
int buggy_decode16(const char* hex, uint8_t* out);
// Normalises a path in place: "/" becomes a backslash, "." components are
// dropped, ".." removes the component before it, no trailing backslash.
char* sanitize_filename(char* name);

// Directory for temporary files: set by SetTempDir, else the system's.
extern std::u16string TempDir;
void SetTempDir(const tor_wchar* path);
const tor_wchar* GetTempDir();
// Creates the missing directories above the last separator of path.
void BuildPathTo(const tor_wchar* path);

// A file of a host, known by its wide name and, while open, its descriptor.
struct MYFILE {
  std::u16string name;
  int fd = -1;
  explicit MYFILE(const tor_wchar* wide_name) : name(wide_name) {}
  // Deletes the file by its name; true on success.
  bool remove();
};

constexpr int kMaxTemporaryFiles = 100;
extern MYFILE* TemporaryFiles[kMaxTemporaryFiles];
extern int TemporaryFilesCount;
// Appends a file (one already registered moves to the end); false when all
// entries are in use.
bool registerTemporaryFile(MYFILE& file);
void unregisterTemporaryFile(MYFILE& file);
// From the last registered to the first: closes the open ones (a failure is
// fatal: "ERROR: can't close file %s") and deletes them.
void removeTemporaryFiles();

// Calls handler on an interrupt or a termination request.
void Install_signal_handler(void (*handler)(int));

// Progress in the taskbar: nothing here.
void Taskbar_SetProgressValue(uint64_t completed, uint64_t total);
void Taskbar_Normal();
void Taskbar_Error();
void Taskbar_Pause();
void Taskbar_Resume();
void Taskbar_Done();

// Fills buffer with size random bytes from the system; returns size, or 0
// when size is 0 or the source fails.
int systemRandomData(void* buffer, int size);
