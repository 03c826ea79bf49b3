// A network namespace of the test's own, for network faults that a test
// makes itself: a server host that vanishes is the namespace's loopback
// taken down under a connection.
#ifndef TESTSUPPORT_NETNS_H
#define TESTSUPPORT_NETNS_H

#include <functional>
#include <string>

namespace ts {

// Runs body in a thread of its own, in a new network namespace with its
// loopback up, so that the rest of the test process keeps its network; the
// threads and processes body starts share the namespace. Returns why the
// namespace could not be had, or what body returned: empty when it ran,
// else the reason to skip the test.
std::string InNetworkNamespace(const std::function<std::string()>& body);

// Takes the loopback of the calling thread's namespace down: empty, or why
// it could not.
std::string TakeLoopbackDown();

} // namespace ts

#endif
