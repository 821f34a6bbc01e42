// Error values and results. An error carries a display text and, when it was
// wrapped under a context, the lower error it replaces. Only the outermost text
// is shown to callers; the whole chain is for logs.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace qv {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A new error whose text takes the place of `cause`'s.
  static Error wrap(std::string context, Error cause) {
    Error e(std::move(context));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // "outer: lower: lowest", for logs.
  std::string chain() const {
    std::string out = text_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) out += ": " + c->text();
    return out;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  const Error& error() const { return std::get<1>(v_); }
  Error&& take_error() { return std::get<1>(std::move(v_)); }

  // Wraps a failure under a context text; success passes through.
  Result context(std::string ctx) && {
    if (ok()) return std::move(*this);
    return Error::wrap(std::move(ctx), take_error());
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::make_shared<Error>(std::move(error))) {}  // NOLINT

  bool ok() const { return err_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }
  Error take_error() { return std::move(*err_); }

  Result context(std::string ctx) && {
    if (ok()) return {};
    return Error::wrap(std::move(ctx), take_error());
  }

 private:
  std::shared_ptr<Error> err_;
};

using Status = Result<void>;

}  // namespace qv

// Returns early from the enclosing function with the error of a failed result.
#define QV_TRY(expr)                                              \
  do {                                                            \
    auto qv_try_result_ = (expr);                                 \
    if (!qv_try_result_.ok()) return qv_try_result_.take_error(); \
  } while (0)
