#include "support/fake_reg.hpp"

#include <sstream>

namespace telvo::testing {

std::vector<std::vector<std::string>> FakeReg::calls() const {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(readFile(dir_.file("calls")));
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    if (line == kCallEnd) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return out;
}

std::string FakeReg::registry() const {
  return readFile(dir_.file("registry"));
}

void FakeReg::failWith(int status, const std::string& output) {
  writeFile(dir_.file("fail-output"), output);
  writeFile(dir_.file("fail-status"), std::to_string(status));
}

}  // namespace telvo::testing
