#pragma once

// libobs calls our modules through C function pointers; nothing may unwind
// through them. Each callback body runs inside guarded(), which logs what
// escaped and hands libobs a neutral result instead.

#include <util/base.h>

#include <exception>
#include <type_traits>

namespace quorvel::obs {

template <typename Body>
auto guarded(const char* where, Body&& body) noexcept -> decltype(body())
{
    using Result = decltype(body());
    try {
        return body();
    } catch (const std::exception& error) {
        blog(LOG_ERROR, "%s: %s", where, error.what());
    } catch (...) {
        blog(LOG_ERROR, "%s: unknown failure", where);
    }
    if constexpr (!std::is_void_v<Result>)
        return Result{};
}

} // namespace quorvel::obs
