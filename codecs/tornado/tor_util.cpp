/*
 * Converts and edits text, sizes, hexadecimal strings and paths for the codec and its hosts, and
 * tracks temporary files. Text crosses between UTF-8 and UTF-16 through one pair of converters,
 * which the console conversions chain and the file functions wrap for std::string. Integer parsing
 * rests on leading_number and hexadecimal decoding on decode_hex, so a change there reaches
 * several public functions. Lasting state is the TempDir string and the list of registered files;
 * both are plain globals without a lock, so callers must serialise access. Files are registered
 * while in use, and removeTemporaryFiles then empties the list.
 */
#include "tor_util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/system.h"
#include "tor_fatal.h"
#include "tornado.h"

// ---- Messages and code pages ----

void* malloc_msg(unsigned size) {
  void* p = std::malloc(size);
  if (!p) tor_fatal(TOR_ERROR_MEMORY, "ERROR: can't alloc %lu memory bytes", static_cast<unsigned long>(size));
  return p;
}

// No sequence yields more units than it has bytes (four bytes give two units), so out needs at
// most strlen(utf8) + 1 units.
tor_wchar* utf8_to_utf16(const char* utf8, tor_wchar* out) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8);
  tor_wchar* o = out;
  for (;;) {
    const uint32_t b = *s;
    if (b == 0) break;
    int extra;
    uint32_t cp;
    if (b < 0x80) {
      extra = 0, cp = b;
    } else if (b < 0xC0) {
      *o++ = u'?';
      ++s;
      continue;
    } else if (b < 0xE0) {
      extra = 1, cp = b & 0x1F;
    } else if (b < 0xF0) {
      extra = 2, cp = b & 0x0F;
    } else {
      extra = 3, cp = b & 0x07;
    }
    // A sequence cut by the end of the text ends the conversion.
    int k = 1;
    // Stopping at a zero byte keeps the read inside the text, and k <= extra afterwards marks the
    // cut sequence. Example: E2 82 AC starts with cp 0x02, becomes 0x82, then 0x20AC.
    for (; k <= extra && s[k]; ++k) cp = cp << 6 | (s[k] & 0x3F);
    if (k <= extra) {
      *o++ = u'?';
      break;
    }
    s += extra + 1;
    if (cp > 0xFFFF) {
      // Splits the 20 bits left after the subtraction. Example: 0x1F600 leaves 0xF600, which gives
      // 0xD83D and 0xDE00.
      cp -= 0x10000;
      *o++ = tor_wchar(0xD800 + (cp >> 10));
      *o++ = tor_wchar(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = tor_wchar(cp);
    }
  }
  *o = 0;
  return out;
}

// A unit takes up to three bytes and a surrogate pair four, so three bytes per unit plus the
// terminator are enough for out.
char* utf16_to_utf8(const tor_wchar* wide, char* out) {
  char* o = out;
  for (const tor_wchar* w = wide; *w; ++w) {
    uint32_t cp = *w;
    // w[1] is at worst the terminator, which fails the range test. A surrogate without its partner
    // is encoded alone in three bytes.
    if (cp >= 0xD800 && cp < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[1] - 0xDC00);
      ++w;
    }
    if (cp < 0x80) {
      *o++ = char(cp);
    } else if (cp < 0x800) {
      *o++ = char(0xC0 | cp >> 6);
      *o++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = char(0xE0 | cp >> 12);
      *o++ = char(0x80 | (cp >> 6 & 0x3F));
      *o++ = char(0x80 | (cp & 0x3F));
    } else {
      *o++ = char(0xF0 | cp >> 18);
      *o++ = char(0x80 | (cp >> 12 & 0x3F));
      *o++ = char(0x80 | (cp >> 6 & 0x3F));
      *o++ = char(0x80 | (cp & 0x3F));
    }
  }
  *o = 0;
  return out;
}

namespace {

// The UTF-16 buffer of a conversion: one unit per byte of a message, so that
// any message of the buffer size fits.
struct wide_buffer {
  tor_wchar* p;
  // 262,144 units take 524,288 bytes, so a text of up to 262,143 bytes fits with its terminator.
  wide_buffer() : p(static_cast<tor_wchar*>(malloc_msg(unsigned(kTorMessageSize * sizeof(tor_wchar))))) {}
  ~wide_buffer() { std::free(p); }
};

}  // namespace

char* utf8_to_oem(const char* utf8, char* out) {
  wide_buffer w;
  // The whole text is in w before the first byte of out is written, so out may be the input buffer
  // itself.
  return utf16_to_utf8(utf8_to_utf16(utf8, w.p), out);
}

char* oem_to_utf8(const char* oem, char* out) {
  wide_buffer w;
  return utf16_to_utf8(utf8_to_utf16(oem, w.p), out);
}

// ---- Strings ----

char* strncopy(char* dst, const char* src, int size) {
  // Unlike strncpy, this leaves the rest of dst untouched and terminates a cut copy: "hello" with
  // size 4 gives "hel".
  int i = 0;
  for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

int split(char* str, char separator, char** parts, int max) {
  int n = 0;
  // The list needs room for one part and the null pointer; with max 1 just the null is stored, and
  // below that parts is not touched.
  if (max < 2) {
    if (max == 1) parts[0] = nullptr;
    return 0;
  }
  parts[n++] = str;
  // Overwriting a separator with zero does not end the loop, because the test looks at the
  // character after it. "a,b,c" with max 3 gives "a" and "b,c"; adjacent separators give an empty
  // part, and an empty str gives one empty part.
  for (char* p = str; *p && n < max - 1; ++p) {
    if (*p == separator) {
      *p = 0;
      parts[n++] = p + 1;
    }
  }
  parts[n] = nullptr;
  return n;
}

void join(char** parts, const char* separator, char* out, int size) {
  if (size < 1) return;
  out[0] = 0;
  if (size == 1 || !parts[0]) return;
  int at = 0;
  // Stops one byte short of size to keep room for the terminator: "ab" and "cd" joined by ", "
  // with size 6 give "ab, c".
  auto put = [&](const char* s) {
    for (; *s && at < size - 1; ++s) out[at++] = *s;
  };
  for (char** p = parts; *p; ++p) {
    if (p != parts) put(separator);
    put(*p);
  }
  out[at] = 0;
}

// The result points into the matching part, so it lives only as long as that part.
char* search_param(char** parts, const char* prefix) {
  const size_t n = std::strlen(prefix);
  for (char** p = parts; *p; ++p)
    if (std::strncmp(*p, prefix, n) == 0) return *p + n;
  return nullptr;
}

// The caller must keep position + length within the text, as neither is checked here. Replacing 3
// characters at position 2 of "abcdef" with "XY" gives "abXYf" in a buffer of 6 - 3 + 2 + 1 = 6
// bytes.
char* str_replace_n(const char* str, int position, int length, const char* text) {
  const size_t total = std::strlen(str), t = std::strlen(text);
  char* r = new char[total - size_t(length) + t + 1];
  std::memcpy(r, str, size_t(position));
  std::memcpy(r + position, text, t);
  std::strcpy(r + position + t, str + position + length);
  return r;
}

char* subst(char* str, const char* from, const char* to) {
  // strstr finds an empty string at the start of any text, so the loop below would never end.
  if (!*from) return str;
  const int n = int(std::strlen(from));
  // Each search restarts at the beginning, so an occurrence formed by a replacement is replaced
  // too: removing "ab" from "aabb" leaves "ab", then "".
  while (const char* at = std::strstr(str, from)) {
    char* next = str_replace_n(str, int(at - str), n, to);
    delete[] str;
    str = next;
  }
  return str;
}

char* str_replace(const char* str, const char* pattern, const char* text) {
  const char* at = *pattern ? std::strstr(str, pattern) : nullptr;
  const size_t total = std::strlen(str);
  // Both results come from malloc, so the caller releases them with free, not with delete[] as for
  // str_replace_n. An empty pattern also ends up here.
  if (!at) return static_cast<char*>(std::memcpy(malloc_msg(unsigned(total + 1)), str, total + 1));
  const size_t p = size_t(at - str), n = std::strlen(pattern), t = std::strlen(text);
  char* r = static_cast<char*>(malloc_msg(unsigned(total - n + t + 1)));
  std::memcpy(r, str, p);
  std::memcpy(r + p, text, t);
  std::strcpy(r + p + t, str + p + n);
  return r;
}

// The result may point past the start of str, so the owner must keep the original pointer for
// freeing. The casts matter because isspace is undefined for negative char values.
char* trim_spaces(char* str) {
  while (std::isspace(uint8_t(*str))) ++str;
  char* end = str + std::strlen(str);
  while (end > str && std::isspace(uint8_t(end[-1]))) --end;
  *end = 0;
  return str;
}

// ---- Numbers and sizes ----

namespace {

// Optional "=", then at least one digit; the value and where the digits end.
bool leading_number(const char*& s, uint64_t& v) {
  // Moves the caller's pointer past what it reads. On failure v stays unset, so callers must test
  // the result first.
  if (*s == '=') ++s;
  if (!std::isdigit(uint8_t(*s))) return false;
  v = 0;
  for (; std::isdigit(uint8_t(*s)); ++s) v = v * 10 + uint64_t(*s - '0');
  return true;
}

// *error is set on failure but never cleared, so the caller must zero it beforehand; parseInt
// behaves the same way.
uint64_t parse_mem(const char* str, int* error, char default_unit) {
  const char* s = str;
  uint64_t v;
  if (!leading_number(s, v)) {
    *error = 1;
    return 0;
  }
  // Exactly one unit character is accepted, so "64m" gives 64 << 20 = 67,108,864 while "64mb" is
  // an error. With digits alone s stays on the terminator and passes the next test.
  const char unit = *s ? *s++ : default_unit;
  if (*s) {
    *error = 1;
    return 0;
  }
  switch (std::tolower(uint8_t(unit))) {
    // Shifting a 64-bit value by 64 or more is undefined, hence the limit. "26^" gives 67,108,864.
    case '^': return v < 64 ? uint64_t(1) << v : (*error = 1, 0);
    case 'b': return v;
    case 'k': return v << 10;
    case 'm': return v << 20;
    case 'g': return v << 30;
    default: *error = 1; return 0;
  }
}

}  // namespace

int parseInt(const char* str, int* error) {
  const char* s = str;
  uint64_t v;
  if (!leading_number(s, v) || *s) {
    *error = 1;
    return 0;
  }
  return int(v);
}

// atof reports no error: text without a leading number gives 0, and whatever follows a number is
// ignored.
double parseDouble(const char* str) { return std::atof(str); }

unsigned parseMem(const char* str, int* error, char default_unit) {
  // Narrowing keeps the low 32 bits, so sizes of 4 GiB and more need parseMem64.
  return unsigned(parse_mem(str, error, default_unit));
}

uint64_t parseMem64(const char* str, int* error, char default_unit) { return parse_mem(str, error, default_unit); }

char* showMem64(uint64_t size, char* out) {
  constexpr uint64_t kb = 1024, mb = kb * kb, gb = mb * kb, tb = gb * kb;
  // Zero divides evenly by every unit, so it must be tested first or it would print as "0tb". A
  // unit is used only when it divides exactly, so 1,536 prints as "1536b". The longest result
  // takes 22 bytes with its terminator.
  if (size == 0) std::strcpy(out, "0b");
  else if (size % tb == 0) std::sprintf(out, "%.0lftb", double(size / tb));
  else if (size % gb == 0) std::sprintf(out, "%.0lfgb", double(size / gb));
  else if (size % mb == 0) std::sprintf(out, "%.0lfmb", double(size / mb));
  else if (size % kb != 0) std::sprintf(out, "%.0lfb", double(size));
  else std::sprintf(out, "%.0lfkb", double(size / kb));
  return out;
}

char* showMem(unsigned size, char* out) {
  constexpr unsigned kb = 1024, mb = kb * kb, gb = mb * kb;
  // The same order of tests as in showMem64; here 12 bytes hold the longest result.
  if (size == 0) std::strcpy(out, "0b");
  else if (size % gb == 0) std::sprintf(out, "%.0lfgb", double(size / gb));
  else if (size % mb == 0) std::sprintf(out, "%.0lfmb", double(size / mb));
  else if (size % kb != 0) std::sprintf(out, "%.0lfb", double(size));
  else std::sprintf(out, "%.0lfkb", double(size / kb));
  return out;
}

unsigned rounddown_mem(unsigned size) {
  // The step is at most 1/32 of the size, which bounds the loss. Example: 100,000 becomes 97 *
  // 1,024 = 99,328.
  if (size < 32768) return size;
  if (size < 33554432) return size / 1024 * 1024;
  return size / 1048576 * 1048576;
}

// out needs 2 * length + 1 bytes.
void encode16(const uint8_t* data, int length, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < length; ++i) {
    *out++ = digits[data[i] >> 4];
    *out++ = digits[data[i] & 15];
  }
  *out = 0;
}

namespace {

// Value of a hexadecimal digit, -1 for other characters; `letters` is the
// value of 'a' (10, or 0 in the old faulty form).
int hex_digit(char c, int letters) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + letters;
  if (c >= 'A' && c <= 'F') return c - 'A' + letters;
  return -1;
}

int decode_hex(const char* hex, uint8_t* out, int letters) {
  int n = 0;
  for (;;) {
    const int hi = hex_digit(hex[0], letters);
    if (hi < 0) break;
    // hex[1] is read only after hex[0] proved to be a digit, so the read never passes the
    // terminator. "3f" gives 0x3F with letters 10 and 0x35 with letters 0.
    const int lo = hex_digit(hex[1], letters);
    if (lo < 0) break;
    out[n++] = uint8_t(hi << 4 | lo);
    hex += 2;
  }
  return n;
}

}  // namespace

int decode16(const char* hex, uint8_t* out) { return decode_hex(hex, out, 10); }
int buggy_decode16(const char* hex, uint8_t* out) { return decode_hex(hex, out, 0); }

char* sanitize_filename(char* name) {
  // Component starts kept so that ".." can drop the one before it.
  constexpr int kRemembered = 256;
  int starts[kRemembered];
  int depth = 0;
  const bool absolute = *name == '/' || *name == '\\';
  char* w = name;
  if (absolute) *w++ = '\\';
  // r reads ahead of w, which never overtakes it, so the rewrite needs no second buffer.
  // "a/./b//../c/" becomes "a\c".
  const char* r = name + (absolute ? 1 : 0);
  while (*r) {
    const char* end = r;
    while (*end && *end != '/' && *end != '\\') ++end;
    const size_t len = size_t(end - r);
    if (len == 0 || (len == 1 && r[0] == '.')) {
      // Empty and "." components are dropped.
    } else if (len == 2 && r[0] == '.' && r[1] == '.') {
      // The cut leaves the separator before the dropped component; the next component reuses it,
      // or the final check removes it. With nothing remembered, ".." is simply dropped.
      if (depth > 0) w = name + starts[--depth];
    } else {
      if (w > name && w[-1] != '\\') *w++ = '\\';
      if (depth < kRemembered) starts[depth++] = int(w - name);
      // Source and destination may overlap once something has been dropped, which rules out
      // memcpy.
      std::memmove(w, r, len);
      w += len;
    }
    r = *end ? end + 1 : end;
  }
  // No trailing separator (except a lone root).
  if (w > name + (absolute ? 1 : 0) && w[-1] == '\\') --w;
  *w = 0;
  return name;
}

// ---- Temporary files ----

std::u16string TempDir;
// The list holds borrowed pointers, so a MYFILE must be unregistered before it is destroyed or
// moved.
MYFILE* TemporaryFiles[kMaxTemporaryFiles];
int TemporaryFilesCount = 0;

namespace {

std::string utf8_of(const std::u16string& w) {
  std::string out(w.size() * 3 + 1, '\0');
  utf16_to_utf8(w.c_str(), out.data());
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::u16string utf16_of(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  utf8_to_utf16(s.c_str(), out.data());
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

}  // namespace

// A null or empty path makes the next GetTempDir ask the system again.
void SetTempDir(const tor_wchar* path) { TempDir = path ? path : u""; }

const tor_wchar* GetTempDir() {
  if (TempDir.empty()) {
    std::string d = platform::temp_directory();
    // The cut may fall inside a multi-byte character, which the conversion then turns into "?".
    if (d.size() > 65536) d.resize(65536);
    TempDir = utf16_of(d);
  }
  // The pointer is valid only until TempDir next changes.
  return TempDir.c_str();
}

void BuildPathTo(const tor_wchar* path) {
  const std::string p = utf8_of(path);
  const size_t last = p.find_last_of("/\\");
  if (last == std::string::npos) return;
  // Goes from the top down so that each parent exists before its child; starting at 1 skips a
  // leading separator. "/a/b/c.txt" checks "/a", then "/a/b".
  for (size_t i = 1; i <= last; ++i) {
    if (p[i] != '/' && p[i] != '\\') continue;
    const std::string dir = p.substr(0, i);
    if (!platform::path_exists(dir.c_str())) platform::make_directory(dir.c_str());
  }
}

bool MYFILE::remove() { return platform::remove_file(utf8_of(name).c_str()); }

void unregisterTemporaryFile(MYFILE& file) {
  int i = 0;
  while (i < TemporaryFilesCount && TemporaryFiles[i] != &file) ++i;
  if (i == TemporaryFilesCount) return;
  // Closes the gap by shifting, because removal depends on the order of registration.
  for (; i + 1 < TemporaryFilesCount; ++i) TemporaryFiles[i] = TemporaryFiles[i + 1];
  --TemporaryFilesCount;
}

bool registerTemporaryFile(MYFILE& file) {
  // Removing an old entry first prevents duplicates and lets a registered file move to the end
  // even when the list is full.
  unregisterTemporaryFile(file);
  if (TemporaryFilesCount == kMaxTemporaryFiles) return false;
  TemporaryFiles[TemporaryFilesCount++] = &file;
  return true;
}

void removeTemporaryFiles() {
  while (TemporaryFilesCount > 0) {
    // The entry leaves the list before anything can fail, so a later call goes on with the
    // remaining files.
    MYFILE& f = *TemporaryFiles[--TemporaryFilesCount];
    if (f.fd >= 0) {
      if (!platform::close_descriptor(f.fd)) {
        // Cleared before the fatal error, so this descriptor is not closed a second time.
        f.fd = -1;
        tor_fatal(TOR_ERROR_MEMORY, "ERROR: can't close file %s", utf8_of(f.name).c_str());
      }
      f.fd = -1;
    }
    // Deletion comes after closing because some systems refuse to delete an open file. Its result
    // is ignored, so one failure does not stop the rest.
    f.remove();
  }
}

// ---- Signals, taskbar, random data ----

void Install_signal_handler(void (*handler)(int)) { platform::on_termination_signals(handler); }

void Taskbar_SetProgressValue(uint64_t, uint64_t) {}
void Taskbar_Normal() {}
void Taskbar_Error() {}
void Taskbar_Pause() {}
void Taskbar_Resume() {}
void Taskbar_Done() {}

int systemRandomData(void* buffer, int size) {
  if (size <= 0) return 0;
  // A partial fill counts as a failure, so the buffer may be used only when size is returned.
  return platform::system_random(buffer, size_t(size)) == size_t(size) ? size : 0;
}
