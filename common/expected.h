// A value, or the error that kept it from being made.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavori {

/// An error on its way into an Expected, for when the value type could be made from it too (a
/// JSON value can be made from almost anything, an error code included).
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

/// Either a `T` or an `E`, never neither: a caller has to look before it takes the value.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  /// What only a `T` can be made from (a derived class's pointer, say) is a value, and what only
  /// an `E` can be made from (one case of a variant of errors) is an error. What both can be made
  /// from needs `unexpected` to say it is an error.
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> && std::is_constructible_v<T, U> &&
           !std::is_constructible_v<E, U>) Expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  requires(!std::is_same_v<std::remove_cvref_t<G>, Expected> && std::is_constructible_v<E, G> &&
           !std::is_constructible_v<T, G>) Expected(G&& error)
      : state_(std::in_place_index<1>, std::forward<G>(error)) {}
  template <class G>
  Expected(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error.error)) {}
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

/// A step that gives nothing back but may fail: `{}` when it succeeded, else the error.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  requires(!std::is_same_v<std::remove_cvref_t<G>, Expected> && std::is_constructible_v<E, G>)
      Expected(G&& error)
      : error_(std::in_place, std::forward<G>(error)) {}
  template <class G>
  Expected(Unexpected<G> error) : error_(std::move(error.error)) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace tavori
