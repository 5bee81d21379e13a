#pragma once

// std::expected for the tools that cannot read libstdc++ 12's own. The
// library offers it only where __cpp_concepts is 202002L (conditionally
// trivial special members), which Debian 12's clang 14 and 16 do not claim;
// and clang 14 cannot read it even with that macro forced: it takes the
// defaulted destructor for the one to use, and finds it deleted. GCC, which
// builds the program, never sees this header, nor does a clang that reads the
// library's. It offers what libstdc++ 12's offers (no and_then or transform:
// those came with GCC 13), with the same meaning, so that the editor accepts
// the calls that the build accepts; it is not trivially copyable, and it is
// no place for features of our own.

#include <exception>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected;

namespace expected_detail {
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace expected_detail

template <class E>
class unexpected {
public:
    template <class G = E,
              enable_if_t<!is_same_v<remove_cvref_t<G>, unexpected> &&
                              !is_same_v<remove_cvref_t<G>, in_place_t> && is_constructible_v<E, G>,
                          int> = 0>
    constexpr explicit unexpected(G&& error) : m_error(std::forward<G>(error)) {}
    template <class... Args, enable_if_t<is_constructible_v<E, Args...>, int> = 0>
    constexpr explicit unexpected(in_place_t, Args&&... args)
        : m_error(std::forward<Args>(args)...) {}

    constexpr const E& error() const& noexcept { return m_error; }
    constexpr E& error() & noexcept { return m_error; }
    constexpr const E&& error() const&& noexcept { return std::move(m_error); }
    constexpr E&& error() && noexcept { return std::move(m_error); }

    template <class G>
    friend constexpr bool operator==(const unexpected& x, const unexpected<G>& y) {
        return x.error() == y.error();
    }

private:
    E m_error;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class E>
class bad_expected_access;

template <>
class bad_expected_access<void> : public exception {
public:
    const char* what() const noexcept override {
        return "bad access to std::expected without expected value";
    }
};

template <class E>
class bad_expected_access : public bad_expected_access<void> {
public:
    explicit bad_expected_access(E error) : m_error(std::move(error)) {}
    const E& error() const& noexcept { return m_error; }
    E& error() & noexcept { return m_error; }
    E&& error() && noexcept { return std::move(m_error); }

private:
    E m_error;
};

struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class T, class E>
class expected;

namespace expected_detail {
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;

// The alternatives by index, so that T and E may be the same type; void is
// held as monostate.
template <class T>
using stored = conditional_t<is_void_v<T>, monostate, T>;

// Whether expected<T, E> takes a U as its value.
template <class T, class E, class U>
inline constexpr bool takes_value =
    !is_void_v<T> && !is_same_v<remove_cvref_t<U>, in_place_t> &&
    !is_same_v<remove_cvref_t<U>, expected<T, E>> && !is_same_v<remove_cvref_t<U>, unexpect_t> &&
    !is_unexpected<remove_cvref_t<U>> && is_constructible_v<stored<T>, U>;

// Whether expected<T, E> converts from expected<U, G>, whose value comes
// as UValue and whose error as GError.
template <class T, class E, class U, class G, class UValue, class GError>
inline constexpr bool converts_from =
    is_void_v<U> == is_void_v<T> && !is_same_v<expected<U, G>, expected<T, E>> &&
    (is_void_v<T> || is_constructible_v<stored<T>, UValue>)&&is_constructible_v<E, GError>;
}  // namespace expected_detail

template <class T, class E>
class expected {
    static constexpr bool holds_void = is_void_v<T>;
    using stored_type = expected_detail::stored<T>;

public:
    using value_type = T;
    using error_type = E;
    using unexpected_type = unexpected<E>;
    template <class U>
    using rebind = expected<U, error_type>;

    template <class S = stored_type, enable_if_t<is_default_constructible_v<S>, int> = 0>
    constexpr expected() : m_state(in_place_index<0>) {}
    constexpr expected(const expected&) = default;
    constexpr expected(expected&&) = default;

    template <class U = T, enable_if_t<expected_detail::takes_value<T, E, U>, int> = 0>
    constexpr explicit(!is_convertible_v<U, stored_type>) expected(U&& value)
        : m_state(in_place_index<0>, std::forward<U>(value)) {}

    template <class U, class G,
              enable_if_t<expected_detail::converts_from<
                              T, E, U, G, const expected_detail::stored<U>&, const G&>,
                          int> = 0>
    constexpr expected(const expected<U, G>& other) : m_state(in_place_index<0>) {
        if (other.has_value()) {
            if constexpr (!holds_void) m_state.template emplace<0>(*other);
        } else {
            m_state.template emplace<1>(other.error());
        }
    }
    template <class U, class G,
              enable_if_t<expected_detail::converts_from<T, E, U, G, expected_detail::stored<U>, G>,
                          int> = 0>
    constexpr expected(expected<U, G>&& other) : m_state(in_place_index<0>) {
        if (other.has_value()) {
            if constexpr (!holds_void) m_state.template emplace<0>(std::move(*other));
        } else {
            m_state.template emplace<1>(std::move(other).error());
        }
    }

    template <class G, enable_if_t<is_constructible_v<E, const G&>, int> = 0>
    constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& error)
        : m_state(in_place_index<1>, error.error()) {}
    template <class G, enable_if_t<is_constructible_v<E, G>, int> = 0>
    constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& error)
        : m_state(in_place_index<1>, std::move(error).error()) {}

    template <class... Args, enable_if_t<is_constructible_v<stored_type, Args...>, int> = 0>
    constexpr explicit expected(in_place_t, Args&&... args)
        : m_state(in_place_index<0>, std::forward<Args>(args)...) {}
    template <class U, class... Args,
              enable_if_t<is_constructible_v<stored_type, initializer_list<U>&, Args...>, int> = 0>
    constexpr explicit expected(in_place_t, initializer_list<U> list, Args&&... args)
        : m_state(in_place_index<0>, list, std::forward<Args>(args)...) {}
    template <class... Args, enable_if_t<is_constructible_v<E, Args...>, int> = 0>
    constexpr explicit expected(unexpect_t, Args&&... args)
        : m_state(in_place_index<1>, std::forward<Args>(args)...) {}

    constexpr expected& operator=(const expected&) = default;
    constexpr expected& operator=(expected&&) = default;
    template <class U = T,
              enable_if_t<expected_detail::takes_value<T, E, U> && is_assignable_v<stored_type&, U>,
                          int> = 0>
    constexpr expected& operator=(U&& value) {
        m_state.template emplace<0>(std::forward<U>(value));
        return *this;
    }
    template <class G>
    constexpr expected& operator=(const unexpected<G>& error) {
        m_state.template emplace<1>(error.error());
        return *this;
    }
    template <class G>
    constexpr expected& operator=(unexpected<G>&& error) {
        m_state.template emplace<1>(std::move(error).error());
        return *this;
    }

    template <class... Args, enable_if_t<is_nothrow_constructible_v<stored_type, Args...>, int> = 0>
    constexpr decltype(auto) emplace(Args&&... args) noexcept {
        m_state.template emplace<0>(std::forward<Args>(args)...);
        if constexpr (!holds_void) return **this;
    }

    constexpr void swap(expected& other) { m_state.swap(other.m_state); }
    friend constexpr void swap(expected& x, expected& y) { x.swap(y); }

    constexpr bool has_value() const noexcept { return m_state.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    template <class U = T, enable_if_t<!is_void_v<U>, int> = 0>
    constexpr auto operator->() const noexcept {
        return &std::get<0>(m_state);
    }
    template <class U = T, enable_if_t<!is_void_v<U>, int> = 0>
    constexpr auto operator->() noexcept {
        return &std::get<0>(m_state);
    }
    constexpr decltype(auto) operator*() const& noexcept { return Value(*this); }
    constexpr decltype(auto) operator*() & noexcept { return Value(*this); }
    constexpr decltype(auto) operator*() const&& noexcept { return Value(std::move(*this)); }
    constexpr decltype(auto) operator*() && noexcept { return Value(std::move(*this)); }

    constexpr decltype(auto) value() const& { return Checked(*this); }
    constexpr decltype(auto) value() & { return Checked(*this); }
    constexpr decltype(auto) value() const&& { return Checked(std::move(*this)); }
    constexpr decltype(auto) value() && { return Checked(std::move(*this)); }

    constexpr const E& error() const& noexcept { return std::get<1>(m_state); }
    constexpr E& error() & noexcept { return std::get<1>(m_state); }
    constexpr const E&& error() const&& noexcept { return std::move(std::get<1>(m_state)); }
    constexpr E&& error() && noexcept { return std::move(std::get<1>(m_state)); }

    template <class U, class V = T, enable_if_t<!is_void_v<V>, int> = 0>
    constexpr T value_or(U&& otherwise) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(otherwise));
    }
    template <class U, class V = T, enable_if_t<!is_void_v<V>, int> = 0>
    constexpr T value_or(U&& otherwise) && {
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(otherwise));
    }

    template <class U, class G>
    friend constexpr bool operator==(const expected& x, const expected<U, G>& y) {
        if (x.has_value() != y.has_value()) return false;
        if (!x.has_value()) return x.error() == y.error();
        if constexpr (holds_void) {
            return true;
        } else {
            return *x == *y;
        }
    }
    template <class U, enable_if_t<!holds_void && !expected_detail::is_expected<U> &&
                                       !expected_detail::is_unexpected<U>,
                                   int> = 0>
    friend constexpr bool operator==(const expected& x, const U& value) {
        return x.has_value() && static_cast<bool>(*x == value);
    }
    template <class G>
    friend constexpr bool operator==(const expected& x, const unexpected<G>& error) {
        return !x.has_value() && static_cast<bool>(x.error() == error.error());
    }

private:
    // The value with the value category of self; nothing for void.
    template <class Self>
    static constexpr decltype(auto) Value(Self&& self) noexcept {
        if constexpr (!holds_void) return std::get<0>(std::forward<Self>(self).m_state);
    }
    template <class Self>
    static constexpr decltype(auto) Checked(Self&& self) {
        if (!self.has_value()) throw bad_expected_access<E>(self.error());
        return Value(std::forward<Self>(self));
    }

    variant<stored_type, E> m_state;
};

}  // namespace std
