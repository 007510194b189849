/*
 * Hands descriptors 0 and 1 to the stream transport and makes stdin non-blocking.
 */
#include "server/net/console_transport.h"

#include <fcntl.h>

namespace server {

ConsoleTransport::ConsoleTransport(EventLoop& loop) : StreamTransport(loop, 0, 1, false, "") {
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
}

}  // namespace server
