// Beast and Asio's TLS layer in separate-compilation mode: their
// implementation is compiled here once instead of in every source using them.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
