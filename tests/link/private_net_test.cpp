// The private network namespace every Link test runs in: nothing but
// loopback, with multicast routed on it, and nothing run at all when that
// cannot be had.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"

namespace {

const std::string kScript = MOSSGATE_PRIVATE_NET;

// The inode behind /proc/self/ns/net identifies a network namespace, so two processes print the
// same number only when they share one.
std::string OwnNetns() {
  struct stat s {};
  stat("/proc/self/ns/net", &s);
  return std::to_string(s.st_ino);
}

TEST(PrivateNet, HoldsOnlyLoopbackWithMulticast) {
  int status = -1;
  const std::string out = RunCommand(
      kScript + " sh -c 'ip -o link; echo ---; ip route; echo ---; stat -L -c %i /proc/self/ns/net'", &status);
  ASSERT_EQ(status, 0) << out;
  // If the first separator is missing, npos + 4 wraps to 3 and the second search fails too, so the
  // one assert below covers both.
  const auto first = out.find("---\n"), second = out.find("---\n", first + 4);
  ASSERT_NE(second, std::string::npos) << out;
  const std::string links = out.substr(0, first), routes = out.substr(first + 4, second - first - 4);
  // The first newline must also be the last character. An empty list would pass here, npos
  // equalling 0 - 1, but the prefix check on the next line rejects it.
  EXPECT_EQ(links.find('\n'), links.size() - 1) << "one interface only:\n" << links;
  EXPECT_EQ(links.rfind("1: lo: <LOOPBACK,MULTICAST,UP", 0), 0u) << links;
  EXPECT_NE(routes.find("224.0.0.0/4 dev lo"), std::string::npos) << routes;
  // A different inode shows the command ran in a namespace other than this test's; the newline is
  // the one stat prints.
  EXPECT_NE(out.substr(second + 4), OwnNetns() + "\n");
}

// Each way of ending up beside a real network: nothing runs, status 97.
TEST(PrivateNet, RefusesToRunBesideAnotherInterface) {
  const TempDir dir;
  // Each command's last act is to touch this file, so its absence proves the refusal came before
  // the payload.
  const std::string ran = dir.Path() + "/ran";
  const std::string veth = "ip link add v0 type veth peer name v1 && exec ";
  struct Row {
    const char* what;
    std::string command;
  } const rows[] = {
      {"asked to run in the caller's namespace", kScript + " --inside " + OwnNetns() + " touch " + ran},
      {"another interface in the namespace",
       "unshare --net sh -c '" + veth + kScript + " --inside 1 touch " + ran + "'"},
      {"the Link tests started there without the script",
       "unshare --net sh -c '" + veth + MOSSGATE_LINK_TESTS + " && touch " + ran + "'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int status = -1;
    const std::string out = RunCommand(row.command + " 2>&1", &status);
    EXPECT_EQ(status, 97) << out;
    EXPECT_NE(out.find("refusing"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(ran));
  }
}

}  // namespace
