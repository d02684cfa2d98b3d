/*
 * Queues functions on the io_context; they run on whichever thread runs it.
 */
#include "net/io_loop.h"

#include <boost/asio/post.hpp>

namespace pagetally::net {

void IoLoop::Post(std::function<void()> fn) { boost::asio::post(context_, std::move(fn)); }

}  // namespace pagetally::net
