// The Link tests' main: runs nothing unless the process sees no network
// interface but loopback, as inside scripts/private-net.sh. Listing the tests
// enables nothing and runs anywhere.
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
      std::perror("getifaddrs");
      return 97;
    }
    std::set<std::string> names;
    for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) names.insert(a->ifa_name);
    freeifaddrs(all);
    if (names != std::set<std::string>{"lo"}) {
      std::fprintf(stderr, "refusing to run Link where other interfaces are seen; use scripts/private-net.sh\n");
      return 97;
    }
  }
  return RUN_ALL_TESTS();
}
