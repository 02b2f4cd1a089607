// pavex discover end to end: the program runs in a host namespace made by the test, emulated
// cameras answer discovery in a namespace of their own behind a veth pair.
#include <gtest/gtest.h>

#include "pavex/net/udp_socket.h"
#include "pavex/test_support/netns_test.h"

namespace {

using PavexDiscover = pavex::test_support::NetnsTest;

// The lab is built once and searched twice, so the table and the JSON must describe the same two
// cameras. Both outputs are compared whole, which fixes the order of the rows as well as their
// text.
TEST_F(PavexDiscover, ListsEveryCameraAsATableAndAsJson) {
  const std::string cameras = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.7.1/24", cameras, "c0", "192.168.7.2/24");
  lab_->startEmulator(
      cameras,
      {"--camera", "mac=00:1a:2b:3c:4d:01,ip=192.168.7.10,type=Pavex,device=c0", "--camera",
       "mac=00:1a:2b:3c:4d:02,ip=192.168.7.11,mask=255.255.0.0,gw=192.168.7.1,"
       "type=Pa\"vex,device=c0"});

  const auto table = lab_->run(host_, dir_.path(), {PAVEX_PROGRAM, "discover"});
  EXPECT_EQ(table.exitStatus, 0) << table.errors;
  // INTERFACE is h0, the host's end of the pair, although the cameras answer on c0. The table
  // prints the quote in the type as it is.
  EXPECT_EQ(table.output,
            "MAC                IP               TYPE              INTERFACE\n"
            "00:1a:2b:3c:4d:01  192.168.7.10     Pavex             h0\n"
            "00:1a:2b:3c:4d:02  192.168.7.11     Pa\"vex            h0\n");

  const auto json = lab_->run(host_, dir_.path(), {PAVEX_PROGRAM, "discover", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.errors;
  // In JSON the same quote must be escaped, so the program prints Pa\"vex.
  EXPECT_EQ(json.output,
            "[\n"
            "  {\"mac\": \"00:1a:2b:3c:4d:01\", \"ip\": \"192.168.7.10\", \"netmask\": "
            "\"255.255.255.0\", \"gateway\": \"192.168.1.1\", \"type\": \"Pavex\", "
            "\"interface\": \"h0\"},\n"
            "  {\"mac\": \"00:1a:2b:3c:4d:02\", \"ip\": \"192.168.7.11\", \"netmask\": "
            "\"255.255.0.0\", \"gateway\": \"192.168.7.1\", \"type\": \"Pa\\\"vex\", "
            "\"interface\": \"h0\"}\n"
            "]\n");
}

// The link is up but no emulator is started, so the question can be sent and nobody answers.
TEST_F(PavexDiscover, NoCameraIsAnEmptyListNotAFailure) {
  const std::string cameras = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.7.1/24", cameras, "c0", "192.168.7.2/24");
  const auto json = lab_->run(host_, dir_.path(), {PAVEX_PROGRAM, "discover", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.errors;
  // With --json a script still gets a valid document; the table form leaves standard output empty
  // and puts its message on standard error.
  EXPECT_EQ(json.output, "[]\n");
  const auto table = lab_->run(host_, dir_.path(), {PAVEX_PROGRAM, "discover"});
  EXPECT_EQ(table.exitStatus, 0);
  EXPECT_EQ(table.output, "");
  EXPECT_EQ(table.errors, "no camera answered on any local interface\n");
}

// Without an interface to ask on, or with the client port held by another program, nothing
// was asked: a failure with the reason, not an empty list.
TEST_F(PavexDiscover, ANetworkThatCannotBeSearchedIsAFailureWithItsReason) {
  // This run must come before the link is made, while the host namespace has no interface to ask
  // on.
  const auto bare = lab_->run(host_, dir_.path(), {PAVEX_PROGRAM, "discover", "--json"});
  EXPECT_EQ(bare.exitStatus, 1);
  EXPECT_EQ(bare.output, "");
  EXPECT_EQ(bare.errors,
            "pavex discover: discovery: no network interface is up and broadcast-capable: the "
            "network cannot be searched (result -8)\n");

  const std::string cameras = lab_->addNamespace("cams");
  lab_->link(host_, "h0", "192.168.7.1/24", cameras, "c0", "192.168.7.2/24");
  // A socket belongs to the network namespace it is created in, so the holder is made between
  // enter and leave. The result is asserted after leave, because a failed assertion returns from
  // the test at once and would skip it.
  lab_->enter(host_);
  pavex::net::udp::UdpSocket holder;
  const bool held = holder.create() && holder.bindAny(8081);
  lab_->leave();
  ASSERT_TRUE(held);
  const auto busy = lab_->run(host_, dir_.path(), {PAVEX_PROGRAM, "discover"});
  EXPECT_EQ(busy.exitStatus, 1);
  EXPECT_EQ(busy.output, "");
  EXPECT_EQ(busy.errors,
            "pavex discover: discovery: cannot bind a UDP socket to 0.0.0.0:8081: Address already "
            "in use: the network cannot be searched (result -8)\n");
}

}  // namespace
