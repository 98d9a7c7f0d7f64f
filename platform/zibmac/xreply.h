// Ownership of xcb replies and errors, which the library hands out as malloc'ed memory.
#pragma once

#include <cstdlib>
#include <memory>

namespace zibmac {

struct XFree {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, XFree>;

}  // namespace zibmac
