// The functions a program's dynamic symbol table defines, as nm lists them.
#pragma once

#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "program_run.h"

namespace testfs {

struct symbol_list {
  program_output nm;            // nm's run: a non-zero exit code means no list
  std::set<std::string> names;  // defined with one of the asked types
};

// The names nm -D --defined-only gives the program with a type letter in
// `types` ("T": global text; "Tt" also local text).
inline symbol_list defined_functions(const std::string& program, std::string_view types) {
  symbol_list r{run_program("/usr/bin/nm", {"-D", "--defined-only", program}), {}};
  std::istringstream lines(r.nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name && type.size() == 1 && types.find(type[0]) != std::string_view::npos)
      r.names.insert(name);
  }
  return r;
}

}  // namespace testfs
