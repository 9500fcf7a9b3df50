// The pictures of varnholde's banner and usage screen, drawn at start-up.
#pragma once

#include <string>
#include <vector>

// The banner picture: a line of spaces, 30 lines of a mountain hold under a
// night sky, a line of spaces.
std::vector<std::string> BannerPicture();

// The usage screen's picture: the hold's keep, 98 lines tall.
std::vector<std::string> UsagePicture();
