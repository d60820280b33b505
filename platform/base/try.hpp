// The one propagation pair: unwrap a std::expected or hand its error to the caller.
//   auto value = TRY(fallible());        in a function returning std::expected<_, E>
//   auto value = CO_TRY(std::move(r));   in a coroutine returning awaitable<std::expected<_, E>>
// Both rely on GNU statement expressions, which GCC and clang provide. Keep co_await out of
// CO_TRY's argument (await into a variable first): MinGW's GCC 12 fails to compile it.
#pragma once
#include <expected>
#include <utility>

#define TRY(expression)                                                                            \
  ({                                                                                               \
    auto&& try_result_ = (expression);                                                             \
    if (!try_result_) return std::unexpected(std::move(try_result_).error());                     \
    std::move(try_result_).value();                                                                \
  })

#define CO_TRY(expression)                                                                         \
  ({                                                                                               \
    auto&& try_result_ = (expression);                                                             \
    if (!try_result_) co_return std::unexpected(std::move(try_result_).error());                  \
    std::move(try_result_).value();                                                                \
  })
