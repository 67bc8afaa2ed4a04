#include <cstdio>

#include "quillet/config/application.hpp"

int main() {
  const auto& c = quillet::config::compiled();
  std::printf("%s %s (%s edition)\n", std::string(c.product_name).c_str(), std::string(c.version).c_str(),
              std::string(c.edition).c_str());
  return 0;
}
