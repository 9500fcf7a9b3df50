// Both pictures are computed, not stored: a ridge line from a few peaks, a
// sky of pseudo-random stars, and a keep of stone courses.
#include "lzss/pictures.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kWidth = 78;

// Small deterministic generator for the stars.
struct Stars {
  uint32_t state;
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  }
};

// Height of the ridge (in rows) at column x: the highest of the peaks' slopes.
int Ridge(int x) {
  struct Peak { int x, height, flat; };  // flat: half-width of a level top
  static constexpr Peak kPeaks[] = {{6, 9, 0}, {22, 14, 0}, {39, 19, 6}, {60, 13, 0}, {70, 16, 0}};
  int h = 2;
  for (const Peak& p : kPeaks) {
    int d = std::abs(x - p.x) - p.flat;
    int v = p.height - (d > 0 ? d : 0);
    if (v > h) h = v;
  }
  return h;
}

void Put(std::string& line, int x, const char* text) {
  for (int i = 0; text[i] && x + i < int(line.size()); ++i)
    if (x + i >= 0) line[size_t(x + i)] = text[i];
}

}  // namespace

std::vector<std::string> BannerPicture() {
  constexpr int kArtRows = 30;
  std::vector<std::string> art(kArtRows, std::string(kWidth, ' '));
  Stars stars{0x5EEDu};
  for (int row = 0; row < 12; ++row)
    for (int x = 0; x < kWidth; ++x)
      if (stars.Next() % 23 == 0) art[size_t(row)][size_t(x)] = stars.Next() % 4 ? '.' : '*';
  // The moon, drawn twice as wide as tall so that it looks round.
  for (int row = 0; row < 7; ++row)
    for (int x = 0; x < kWidth; ++x) {
      int dx = x - 64, dy = 2 * (row - 3);
      int d = dx * dx + dy * dy * 1;
      if (d <= 30) art[size_t(row)][size_t(x)] = d >= 18 ? 'o' : ' ';
    }
  // The ridge: slopes drawn as / and \, peaks as A, the rock below it.
  for (int x = 0; x < kWidth; ++x) {
    const int h = Ridge(x), top = kArtRows - h;
    const int left = Ridge(x - 1), right = Ridge(x + 1);
    char c = left < h && right < h ? 'A' : left < h ? '/' : right < h ? '\\' : '_';
    art[size_t(top)][size_t(x)] = c;
    for (int row = top + 1; row < kArtRows; ++row) {
      art[size_t(row)][size_t(x)] = (x * 7 + row * 3) % 19 == 0 ? '.' : (x * 5 + row * 13) % 29 == 0 ? ':' : ' ';
    }
  }
  // The hold on the level top of the highest peak.
  const int top = kArtRows - Ridge(39);
  Put(art[size_t(top - 5)], 39, "|>");
  Put(art[size_t(top - 4)], 34, "_    |    _");
  Put(art[size_t(top - 3)], 33, "|_|_|_|_|_|_|");
  Put(art[size_t(top - 2)], 33, "|     _     |");
  Put(art[size_t(top - 1)], 33, "|____| |____|");
  Put(art[size_t(kArtRows - 1)], 2, "~ varnholde ~");

  std::vector<std::string> picture;
  picture.emplace_back(kWidth, ' ');
  for (std::string& line : art) picture.push_back(std::move(line));
  picture.emplace_back(kWidth, ' ');
  return picture;
}

std::vector<std::string> UsagePicture() {
  constexpr int kRows = 98;
  constexpr int kBody = 25;  // inner width of the keep
  constexpr int kLeft = (kWidth - kBody) / 2;
  std::vector<std::string> picture;
  auto line = [&](int indent, const std::string& text) {
    std::string l(kWidth, ' ');
    Put(l, indent, text.c_str());
    picture.push_back(l);
  };
  // Banner on the roof, then the crenellations.
  line(kLeft + kBody / 2, "|>>>");
  line(kLeft + kBody / 2, "|");
  line(kLeft - 1, " _   _   _   _   _   _   _");
  line(kLeft - 1, "| |_| |_| |_| |_| |_| |_| |");
  line(kLeft - 1, "|                         |");
  // The tower: stone courses, with a window every 12 rows.
  const int body_rows = kRows - int(picture.size()) - 4;
  for (int row = 0; row < body_rows; ++row) {
    std::string course(kBody, ' ');
    const int shift = row % 2 ? 3 : 0;
    for (int x = 0; x < kBody; ++x) course[size_t(x)] = (x + 1 + shift) % 6 == 0 ? '|' : '_';
    const int in_window = row % 12;
    if (in_window >= 4 && in_window <= 8 && row - in_window + 8 < body_rows) {
      const char* window = in_window == 4 ? " .-. " : in_window == 8 ? " |_| " : " | | ";
      for (int i = 0; i < 5; ++i) course[size_t(kBody / 2 - 2 + i)] = window[i];
    }
    line(kLeft - 1, "|" + course + "|");
  }
  // The gate and the ground.
  line(kLeft - 1, "|           .-.           |");
  line(kLeft - 1, "|          |   |          |");
  line(kLeft - 3, "__|__________|   |__________|__");
  line(0, std::string(kWidth, '~'));
  return picture;
}
