#include "runtime/blocking.hpp"

namespace varnelo::detail {

boost::asio::thread_pool& blocking_pool() {
    // Two threads: hashing one core file at a time is the normal load; the
    // second keeps a slow disk from queueing everything behind it.
    static boost::asio::thread_pool pool(2);
    return pool;
}

}  // namespace varnelo::detail
