// kiv.hpp: the C++ face of kiv, header-only, over kiv.h alone.
//
// Typed, move-only owners of the C containers, RAII threads and locks in the
// shapes of the standard library. Everything here is inline code of the
// program that includes it: the library gains no export and needs no C++
// runtime. C++17 and later; under C++20 the iterators and locks also meet
// the standard's concepts (docs/cpp.md is the reference).
//
// Three rules hold throughout:
//  - Every callback the C library makes into this layer is a noexcept
//    function: an exception thrown by a comparator, hasher, destroy or
//    thread body never crosses the C library (it would leave a container
//    half-changed); it ends the program through std::terminate instead. A
//    policy's copy and a call_once function run outside any C call, and
//    their exceptions reach the caller with nothing changed.
//  - Allocation failures throw std::bad_alloc and threading failures
//    std::system_error whose code is the kiv code (kiv::error_category()),
//    where the standard library throws. The C call has already passed the
//    code through kiv_result(), so the error hook sees it; failures found by
//    this layer itself pass through kiv_result() before the throw. Without
//    exceptions (-fno-exceptions) the throw becomes std::terminate.
//  - Records are pointers or integers no wider than a pointer, stored by
//    value in the C record slot; iterators hand them out by value (an
//    array without an owning policy also writes through its iterators).
//    kiv::hash_map alone holds values of any type, in entries it owns.
#ifndef KIV_HPP
#define KIV_HPP

#include "kiv.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(_MSVC_LANG)
#define KIV_HPP_CPLUSPLUS _MSVC_LANG
#else
#define KIV_HPP_CPLUSPLUS __cplusplus
#endif

#if KIV_HPP_CPLUSPLUS < 201703L
#error "kiv.hpp needs C++17 or later (-std=c++17); C code includes kiv.h"
#else

// Whether this translation unit is compiled with exceptions: without them
// every throw of this header is std::terminate.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define KIV_HPP_EXCEPTIONS 1
#else
#define KIV_HPP_EXCEPTIONS 0
#endif

// A branch that almost never goes this way: the remaking of a moved-from
// container's handle, kept off the path of every insertion.
#if defined(__GNUC__) || defined(__clang__)
#define KIV_HPP_RARELY(condition) __builtin_expect(!!(condition), 0)
#define KIV_HPP_COLD __attribute__((noinline, cold))
#else
#define KIV_HPP_RARELY(condition) (condition)
#define KIV_HPP_COLD
#endif

#if KIV_HPP_CPLUSPLUS >= 202002L && defined(__has_include)
#if __has_include(<concepts>) && __has_include(<ranges>)
#include <concepts>
#include <ranges>
#define KIV_HPP_CONCEPTS 1
#endif
#endif

namespace kiv {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

namespace detail {

class category final : public std::error_category {
public:
    const char *name() const noexcept override { return "kiv"; }

    std::string message(int code) const override
    {
        switch (code) {
        case KIV_ESRCH:
            return "no such thread";
        case KIV_EAGAIN:
            return "the platform refused a thread, an event or a key";
        case KIV_EBUSY:
            return "busy, or the wait timed out";
        case KIV_EINVAL:
            return "invalid argument, or the wait failed";
        case KIV_EDEADLK:
            return "a thread tried to join itself";
        default:
            return "unknown kiv error";
        }
    }

    // The kiv codes are fixed numbers, not the platform's errno values; this
    // is what lets `code == std::errc::...` work everywhere.
    std::error_condition default_error_condition(int code) const noexcept override
    {
        switch (code) {
        case KIV_ESRCH:
            return std::errc::no_such_process;
        case KIV_EAGAIN:
            return std::errc::resource_unavailable_try_again;
        case KIV_EBUSY:
            return std::errc::device_or_resource_busy;
        case KIV_EINVAL:
            return std::errc::invalid_argument;
        case KIV_EDEADLK:
            return std::errc::resource_deadlock_would_occur;
        default:
            return std::error_condition(code, *this);
        }
    }
};

} // namespace detail

// The category of the kiv result codes.
inline const std::error_category &error_category() noexcept
{
    static const detail::category the_category;
    return the_category;
}

inline std::error_code make_error_code(int32_t code) noexcept
{
    return std::error_code(static_cast<int>(code), error_category());
}

namespace detail {

// code has already passed through kiv_result().
[[noreturn]] inline void throw_code(int32_t code)
{
#if KIV_HPP_EXCEPTIONS
    throw std::system_error(make_error_code(code));
#else
    (void)code;
    std::terminate();
#endif
}

// Runs f and hands back its result; a throw out of f ends the program
// through std::terminate. Every callback that calls the program's code runs
// it through here: noexcept alone does not stop an exception on 64-bit
// Windows, whose unwinder takes a throwing call that is the last thing
// before a function's epilogue for the epilogue itself and passes the
// noexcept frame by without terminating. An explicit handler it honours.
template <class F>
decltype(auto) no_throw(F &&f) noexcept
{
#if KIV_HPP_EXCEPTIONS
    try {
        return std::forward<F>(f)();
    } catch (...) {
        std::terminate();
    }
#else
    return std::forward<F>(f)();
#endif
}

// A failure this layer finds itself: reported like the library's own.
[[noreturn]] inline void fail(int32_t code)
{
    throw_code(kiv_result(code));
}

[[noreturn]] inline void throw_bad_alloc()
{
#if KIV_HPP_EXCEPTIONS
    throw std::bad_alloc();
#else
    std::terminate();
#endif
}

// Throws E(what), a standard exception this layer raises itself.
template <class E>
[[noreturn]] void raise(const char *what)
{
#if KIV_HPP_EXCEPTIONS
    throw E(what);
#else
    (void)what;
    std::terminate();
#endif
}

// The one owner of a container's C handle, move-only, freed at the end. A
// moved-from owner holds no handle: its container is empty and makes a new
// handle when it is next given a record. A move assignment frees the
// target's handle (and so releases its records) before taking the other's.
template <class H, void(KIV_CALL *Free)(H *)>
class unique_handle {
public:
    unique_handle() noexcept = default;
    explicit unique_handle(H *handle) : handle_(handle)
    {
        if (handle_ == nullptr)
            throw_bad_alloc();
    }
    unique_handle(unique_handle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    unique_handle &operator=(unique_handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~unique_handle() { reset(); }
    H *get() const noexcept { return handle_; }
    // The handle; when there is none (a moved-from owner given a record),
    // first the one make() returns, made out of line, off the path of the
    // calls that find their handle.
    template <class Make>
    H *get_or_make(Make make)
    {
        if (KIV_HPP_RARELY(handle_ == nullptr))
            make_from(make);
        return handle_;
    }
    void reset() noexcept
    {
        if (handle_ != nullptr)
            Free(std::exchange(handle_, nullptr));
    }
    void swap(unique_handle &other) noexcept { std::swap(handle_, other.handle_); }

private:
    template <class Make>
    KIV_HPP_COLD void make_from(Make &make)
    {
        *this = unique_handle(make());
    }

    H *handle_ = nullptr;
};

// The array, the table and the heap keep their record count beside the
// handle, so that size(), empty() and the checked pops cost no call. They allocate only when
// an insertion finds the buffer full, and their buffers hold 8 x 2^k slots:
// an insertion at size n can fail only when n is 0 or such a capacity. Only
// then is the library asked whether the record went in, so an insertion
// costs what the C call costs.
inline bool may_grow(int32_t n) noexcept
{
    return n == 0 || (n >= 8 && (n & (n - 1)) == 0);
}

inline int32_t to_count(std::size_t n) noexcept
{
    return static_cast<int32_t>(n);
}

// ---- Records ----------------------------------------------------------------

template <class T>
inline constexpr bool is_record_v =
    (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) ||
    ((std::is_integral_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool> &&
     sizeof(T) <= sizeof(void *));

template <class T>
void *to_record(T value) noexcept
{
    if constexpr (std::is_pointer_v<T>)
        return const_cast<void *>(static_cast<const volatile void *>(value));
    else if constexpr (std::is_enum_v<T>)
        return to_record(static_cast<std::underlying_type_t<T>>(value));
    else if constexpr (std::is_signed_v<T>)
        return reinterpret_cast<void *>(static_cast<std::intptr_t>(value));
    else
        return reinterpret_cast<void *>(static_cast<std::uintptr_t>(value));
}

template <class T>
T from_record(const void *record) noexcept
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(const_cast<void *>(record));
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>(from_record<std::underlying_type_t<T>>(record));
    else if constexpr (std::is_signed_v<T>)
        return static_cast<T>(reinterpret_cast<std::intptr_t>(record));
    else
        return static_cast<T>(reinterpret_cast<std::uintptr_t>(record));
}

// Functors that are empty need no storage: the callbacks make a fresh one
// when the type is default-constructible, and otherwise (a captureless
// lambda under C++17) use bytes that stand for the one object it could be,
// since an empty trivially copyable object has no state to tell copies
// apart. Any other functor lives in the container's context block, which
// stays put when the container moves.
template <class F>
struct is_stateless
    : std::bool_constant<std::is_empty_v<F> &&
                         (std::is_default_constructible_v<F> || std::is_trivially_copyable_v<F>)> {};

template <class F>
struct empty_object {
    alignas(F) static inline unsigned char bytes[sizeof(F)];
};

template <class F>
decltype(auto) functor(void *context) noexcept
{
    if constexpr (is_stateless<F>::value && std::is_default_constructible_v<F>) {
        (void)context;
        return F{};
    } else if constexpr (is_stateless<F>::value) {
        (void)context;
        return *std::launder(reinterpret_cast<F *>(empty_object<F>::bytes));
    } else {
        return *static_cast<F *>(context);
    }
}

// A block holding a copy of F, or nothing when F is stateless. A moved-from
// box holds nothing; revive() gives it a value-initialised F again, so that
// a moved-from container can be used again.
template <class F>
class functor_box {
public:
    explicit functor_box(F f)
    {
        if constexpr (!is_stateless<F>::value)
            box_.reset(new F(std::move(f)));
        else
            (void)f;
    }
    void *context() const noexcept { return box_.get(); }
    decltype(auto) get() const noexcept { return functor<F>(context()); }
    void revive()
    {
        if constexpr (!is_stateless<F>::value) {
            if (box_ == nullptr) {
                if constexpr (std::is_default_constructible_v<F>)
                    box_.reset(new F());
                else
                    raise<std::logic_error>("kiv: a moved-from container whose functor has no default "
                                      "constructor takes records only after an assignment");
            }
        }
    }

    functor_box(functor_box &&) noexcept = default;
    functor_box &operator=(functor_box &&) noexcept = default;
    void swap(functor_box &other) noexcept { box_.swap(other.box_); }

private:
    std::unique_ptr<F> box_;
};

// Two functors kept together: stateless when both are.
template <class First, class Second>
struct functor_pair {
    First first;
    Second second;
};
template <class First, class Second>
struct is_stateless<functor_pair<First, Second>>
    : std::bool_constant<is_stateless<First>::value && is_stateless<Second>::value> {};

// ---- Orders -----------------------------------------------------------------

template <class>
inline constexpr bool always_false_v = false;

// Whether Compare declares that its integer results are three-way
// comparisons (`using is_three_way = void;`): negative, 0 or positive.
template <class Compare, class = void>
struct declares_three_way : std::false_type {};
template <class Compare>
struct declares_three_way<Compare, std::void_t<typename Compare::is_three_way>> : std::true_type {};

template <class R>
inline constexpr bool is_weak_ordering_v =
#if defined(__cpp_lib_three_way_comparison)
    std::is_same_v<R, std::strong_ordering> || std::is_same_v<R, std::weak_ordering>;
#else
    false;
#endif

// The sign of a comparison, from a strict weak order returning bool
// (std::less style: two calls at most), a three-way comparison returning
// std::strong_ordering or std::weak_ordering (one call), or an integer
// three-way comparison its type declares as one (one call).
template <class Compare, class A, class B>
int32_t order(Compare &compare, const A &a, const B &b)
{
    static_assert(std::is_invocable_v<Compare &, const A &, const B &>,
                  "kiv: the comparator cannot be called with two keys of the container");
    using R = std::invoke_result_t<Compare &, const A &, const B &>;
    if constexpr (std::is_same_v<R, bool>) {
        if (std::invoke(compare, a, b))
            return -1;
        return std::invoke(compare, b, a) ? 1 : 0;
    } else if constexpr (is_weak_ordering_v<R>) {
        const auto r = std::invoke(compare, a, b);
        return static_cast<int32_t>((r > 0) - (r < 0));
    } else if constexpr (std::is_integral_v<R> && declares_three_way<Compare>::value) {
        if constexpr (std::is_same_v<R, int32_t>) {
            return std::invoke(compare, a, b);
        } else {
            const R r = std::invoke(compare, a, b);
            return static_cast<int32_t>((r > 0) - (r < R(0)));
        }
    } else {
        static_assert(always_false_v<R>,
                      "kiv: a comparator returns bool (a strict weak order, as std::less), std::strong_ordering "
                      "or std::weak_ordering (three-way); one that returns an integer three-way answer says so "
                      "with a member `using is_three_way = void;`");
        return 0;
    }
}

// An equality's answer as the C calls take it: non-zero when equal. An
// equality that returns int32_t already answers so and is passed through.
template <class R>
int32_t truth(R r) noexcept
{
    if constexpr (std::is_same_v<R, int32_t>)
        return r;
    else
        return r ? 1 : 0;
}

struct identity {
    template <class T>
    constexpr T &&operator()(T &&value) const noexcept
    {
        return std::forward<T>(value);
    }
};

// ---- Heterogeneous lookup ----------------------------------------------------

// Whether a functor takes keys of other types than the container's (it
// declares `using is_transparent = ...;`, as std::less<> does).
template <class F, class = void>
struct is_transparent : std::false_type {};
template <class F>
struct is_transparent<F, std::void_t<typename F::is_transparent>> : std::true_type {};

// The parameter type of a search: any K with transparent functors, the
// container's key type otherwise (so that arguments convert to it). The
// member alias is found through a class that does not depend on K, so K
// stays deducible.
template <bool Transparent>
struct key_arg_of {
    template <class K, class Key>
    using type = Key;
};
template <>
struct key_arg_of<true> {
    template <class K, class Key>
    using type = K;
};

// What a search of a container with transparent functors hands the C call
// as its key: the key's own callbacks beside it, since the C container has
// one set of callbacks for keys of every type.
struct dict_probe {
    int32_t (*compare)(void *context, const void *key, void *record) noexcept;
    const void *key;
};
struct table_probe {
    uint32_t (*hash)(void *context, const void *key) noexcept;
    int32_t (*equals)(void *context, const void *key, void *stored) noexcept;
    const void *key;
};

// ---- Ownership --------------------------------------------------------------

template <class Policy, class T, class = void>
struct has_copy : std::false_type {};
template <class Policy, class T>
struct has_copy<Policy, T, std::void_t<decltype(Policy::copy(std::declval<T>()))>> : std::true_type {};

template <class Policy, class T, class = void>
struct has_destroy : std::false_type {};
template <class Policy, class T>
struct has_destroy<Policy, T, std::void_t<decltype(Policy::destroy(std::declval<T>()))>>
    : std::true_type {};

// The destroy slot of every container, from the policy. The policy's copy
// is never a C callback: it runs here, before the C insertion, so that a
// copy that throws (std::bad_alloc, a throwing copy constructor) leaves the
// container unchanged and reaches the caller.
template <class T, class Policy>
struct slots {
    static void KIV_CALL destroy(void *, void *record) noexcept
    {
        no_throw([record] { Policy::destroy(from_record<T>(record)); });
    }

    using copy_fn = void *(KIV_CALL *)(void *, void *);
    using destroy_fn = void(KIV_CALL *)(void *, void *);

    static constexpr copy_fn copy_slot() { return nullptr; }
    static constexpr destroy_fn destroy_slot()
    {
        if constexpr (has_destroy<Policy, T>::value)
            return &destroy;
        else
            return nullptr;
    }
};

// A record on its way into a container: the policy's copy of it, made
// first. Until taken() it is this object's, and a failed insertion
// releases a copy it made (without a copy, the record stays the caller's).
template <class T, class Policy>
class incoming {
    static constexpr bool copies = has_copy<Policy, T>::value;

public:
    explicit incoming(T value) : value_(make(value)), owned_(copies) {}
    // A record this layer made itself (emplace): released on failure.
    struct adopt_t {};
    incoming(adopt_t, T value) noexcept : value_(value), owned_(true) {}
    incoming(const incoming &) = delete;
    incoming &operator=(const incoming &) = delete;
    ~incoming()
    {
        if constexpr (has_destroy<Policy, T>::value)
            if (owned_ && !taken_)
                Policy::destroy(value_);
    }
    T value() const noexcept { return value_; }
    void taken() noexcept { taken_ = true; }

private:
    static T make(T value)
    {
        if constexpr (copies)
            return Policy::copy(value);
        else
            return value;
    }
    T value_;
    bool owned_;
    bool taken_ = false;
};

// A new record made from args for emplace: `new U(args...)`, under a policy
// that owns its records (owned, copied).
template <class T, class Policy, class... Args>
T make_record(Args &&...args)
{
    static_assert(std::is_pointer_v<T> && has_destroy<Policy, T>::value,
                  "kiv: emplace makes a record with new, for pointer records under a policy that deletes them "
                  "(kiv::owned, kiv::copied)");
    return new std::remove_cv_t<std::remove_pointer_t<T>>(std::forward<Args>(args)...);
}

} // namespace detail

// Ownership policies: what a container does with the records it takes in
// and the records it discards (erase, replacement, clear, destruction).
// Records handed back (the pops, extract_top, replace_top) are the caller's
// in every policy. A policy of one's own is a type with a static
// `T copy(T)`, a static `void destroy(T)`, or both.

// The records are the caller's: stored as given, never released.
struct borrowed {};

// The container owns pointer records and deletes each one it discards, once.
struct owned {
    template <class P>
    static void destroy(P record) noexcept
    {
        delete record;
    }
};

namespace detail {

template <class C>
inline constexpr bool is_char_v =
    std::is_same_v<C, char> || std::is_same_v<C, signed char> || std::is_same_v<C, unsigned char> ||
    std::is_same_v<C, wchar_t> || std::is_same_v<C, char16_t> || std::is_same_v<C, char32_t>
#if defined(__cpp_char8_t)
    || std::is_same_v<C, char8_t>
#endif
    ;

// Whether `new U(*record)` is a copy of what a record P = U * stands for: not
// for a C string (a pointer to its first character), nor for a class whose
// objects may be of a derived class (the copy would slice them).
template <class P, class U = std::remove_cv_t<std::remove_pointer_t<P>>>
inline constexpr bool is_value_copy_v = std::is_pointer_v<P> && std::is_object_v<U> && !std::is_array_v<U> &&
                                        !is_char_v<U> && (!std::is_polymorphic_v<U> || std::is_final_v<U>);

} // namespace detail

// The container stores a copy (`new U(*record)`) of each pointer record it
// is given and deletes its copies when it discards them. The copy is made
// before the insertion: when it throws, the exception reaches the caller
// and the container is unchanged.
struct copied {
    template <class P>
    static P copy(P record)
    {
        static_assert(detail::is_value_copy_v<P>,
                      "kiv::copied copies a record P = U * as new U(*record): U must be a complete object type, "
                      "not a character (for C strings use kiv::copied_string) and not a polymorphic class "
                      "that is not final (the copy would slice it)");
        static_assert(std::is_copy_constructible_v<std::remove_cv_t<std::remove_pointer_t<P>>>,
                      "kiv::copied needs a copy constructor of the record's pointee");
        return new std::remove_cv_t<std::remove_pointer_t<P>>(*record);
    }
    template <class P>
    static void destroy(P record) noexcept
    {
        delete record;
    }
};

// For C-string records (pointers to null-terminated character arrays): the
// container stores a copy of the whole string, in an array of its own, and
// deletes its copies when it discards them.
struct copied_string {
    template <class P>
    static P copy(P string)
    {
        using C = std::remove_cv_t<std::remove_pointer_t<P>>;
        static_assert(std::is_pointer_v<P> && detail::is_char_v<C>,
                      "kiv::copied_string is for records that point to null-terminated character strings");
        const std::size_t n = std::char_traits<C>::length(string) + 1;
        C *copy = new C[n];
        std::char_traits<C>::copy(copy, string, n);
        return copy;
    }
    template <class P>
    static void destroy(P string) noexcept
    {
        delete[] string;
    }
};

// The default order of the ordered containers: one three-way comparison,
// with operator<=> where the type has it (C++20), or else with operator<
// (std::less for pointers, so any two pointers compare).
template <class T>
struct three_way {
    using is_three_way = void;
    int32_t operator()(const T &a, const T &b) const noexcept
    {
        const std::less<T> less;
        return static_cast<int32_t>(less(b, a) - less(a, b));
    }
};

// The explicit form of a three-way comparison returning an integer
// (negative, 0, positive), such as a lambda: `kiv::three_way_of(f)`. A
// comparator class may instead declare `using is_three_way = void;`.
template <class F>
struct three_way_of : F {
    using is_three_way = void;
    three_way_of() = default;
    constexpr explicit three_way_of(F f) : F(std::move(f)) {}
    using F::operator();
};
template <class F>
three_way_of(F) -> three_way_of<F>;

namespace detail {

// A finaliser that makes every bit of h reach every bit of the result, the
// low ones included: the table chooses buckets by the low bits, and the
// standard library's hash of an integer or a pointer is often the value
// itself, whose low bits are all alike for aligned pointers and for ids
// that are multiples of a power of two.
constexpr uint32_t mix(std::size_t h) noexcept
{
    if constexpr (sizeof(std::size_t) > 4) {
        uint64_t x = static_cast<uint64_t>(h);
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ull;
        x ^= x >> 33;
        return static_cast<uint32_t>(x);
    } else {
        uint32_t x = static_cast<uint32_t>(h);
        x ^= x >> 16;
        x *= 0x85EBCA6Bu;
        x ^= x >> 13;
        x *= 0xC2B2AE35u;
        x ^= x >> 16;
        return x;
    }
}

} // namespace detail

// The default hasher: std::hash of the key, mixed down to 32 bits so that
// every bit of it reaches the low bits the table's buckets are chosen by.
template <class T>
struct hash {
    uint32_t operator()(const T &value) const noexcept { return detail::mix(std::hash<T>{}(value)); }
};

namespace detail {

// The characters of a string record or key: a C string, a std::string or
// std::string_view, or a pointer to either of the last two.
inline std::string_view text(std::string_view s) noexcept { return s; }
inline std::string_view text(const std::string *s) noexcept { return *s; }
inline std::string_view text(const std::string_view *s) noexcept { return *s; }

} // namespace detail

// kiv's byte hashes over a string's bytes, for string records and keys
// (const char *, std::string, std::string_view, and pointers to the last
// two). Transparent: a hash_set of strings is searched with any of them.
template <uint32_t(KIV_CALL *Function)(const void *, uint32_t)>
struct byte_hash {
    using is_transparent = void;
    template <class S>
    uint32_t operator()(const S &s) const noexcept
    {
        const std::string_view bytes = detail::text(s);
        return Function(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};
using fnv_hash = byte_hash<&kiv_hash_fnv>;
using jenkins_hash = byte_hash<&kiv_hash_jenkins>;
using wang_hash = byte_hash<&kiv_hash_wang>;

// Equality of the string records the byte hashes are meant for.
struct string_equal {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A &a, const B &b) const noexcept
    {
        return detail::text(a) == detail::text(b);
    }
};

// The order of string records by their characters (as
// std::string_view::compare), one three-way call per tree level.
struct string_order {
    using is_transparent = void;
    using is_three_way = void;
    template <class A, class B>
    int operator()(const A &a, const B &b) const noexcept
    {
        return detail::text(a).compare(detail::text(b));
    }
};

namespace detail {

// A writable slot of an array whose policy neither copies nor destroys: an
// assignment stores the record in place (kiv_array_set), so algorithms that
// permute, such as std::sort and std::reverse, move records without any
// policy seeing them come and go. Reads convert to the record.
//
// A slot made from another slot (copied or moved) holds that slot's record
// by value and names no place: that is what an algorithm means when it
// keeps a record aside with `auto t = std::move(*it)` while it writes over
// *it, and a slot still naming the place would change under it.
template <class T>
class array_slot {
public:
    array_slot(kiv_array *array, std::ptrdiff_t index) noexcept
        : array_(array), index_(static_cast<int32_t>(index))
    {
    }
    array_slot(const array_slot &other) noexcept : held_(static_cast<T>(other)) {}
    operator T() const noexcept
    {
        return array_ != nullptr ? from_record<T>(kiv_array_get(array_, index_)) : held_;
    }
    const array_slot &operator=(T value) const noexcept
    {
        if (array_ != nullptr)
            kiv_array_set(array_, index_, to_record(value));
        else
            held_ = value;
        return *this;
    }
    const array_slot &operator=(const array_slot &other) const noexcept { return *this = static_cast<T>(other); }
    friend void swap(const array_slot &a, const array_slot &b) noexcept
    {
        const T t = a;
        a = static_cast<T>(b);
        b = t;
    }

private:
    kiv_array *array_ = nullptr;
    int32_t index_ = 0;
    mutable T held_{};
};

} // namespace detail

// ---------------------------------------------------------------------------
// array<T, Policy>: the ring-buffer array
// ---------------------------------------------------------------------------

template <class T, class Policy = borrowed>
class array {
    static_assert(detail::is_record_v<T>, "records are pointers or integers no wider than a pointer");
    using slots = detail::slots<T, Policy>;
    static constexpr kiv_array_ops ops_ = {slots::copy_slot(), slots::destroy_slot()};

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T;
    using const_reference = T;

private:
    // Without a policy that copies or destroys, the iterators write too.
    static constexpr bool writable =
        !detail::has_copy<Policy, T>::value && !detail::has_destroy<Policy, T>::value;

public:
    // Random access by index. Valid until an insertion or erasure moves the
    // records after it, as an index would be. Reads by value; writes
    // through a slot (detail::array_slot) where the policy neither copies
    // nor destroys.
    class iterator {
    public:
        // Neither a record by value nor a slot is the T & that C++17's
        // forward-and-beyond iterator requirements ask for: the legacy
        // category is input, as for the standard's own views, and
        // iterator_concept says what C++20 algorithms and ranges may rely on.
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<writable, detail::array_slot<T>, T>;
        using pointer = void;

        iterator() = default;

        reference operator*() const noexcept { return (*this)[0]; }
        // Moving out of a place gives its record, not a slot.
        friend T iter_move(const iterator &it) noexcept { return static_cast<T>(*it); }
        reference operator[](difference_type n) const noexcept
        {
            if constexpr (writable)
                return reference(array_, index_ + n);
            else
                return detail::from_record<T>(kiv_array_get(array_, static_cast<int32_t>(index_ + n)));
        }
        iterator &operator++() noexcept { return *this += 1; }
        iterator operator++(int) noexcept { iterator old = *this; ++*this; return old; }
        iterator &operator--() noexcept { return *this -= 1; }
        iterator operator--(int) noexcept { iterator old = *this; --*this; return old; }
        iterator &operator+=(difference_type n) noexcept { index_ += n; return *this; }
        iterator &operator-=(difference_type n) noexcept { index_ -= n; return *this; }
        friend iterator operator+(iterator i, difference_type n) noexcept { return i += n; }
        friend iterator operator+(difference_type n, iterator i) noexcept { return i += n; }
        friend iterator operator-(iterator i, difference_type n) noexcept { return i -= n; }
        friend difference_type operator-(const iterator &a, const iterator &b) noexcept
        {
            return a.index_ - b.index_;
        }
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.index_ == b.index_; }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return a.index_ != b.index_; }
        friend bool operator<(const iterator &a, const iterator &b) noexcept { return a.index_ < b.index_; }
        friend bool operator>(const iterator &a, const iterator &b) noexcept { return a.index_ > b.index_; }
        friend bool operator<=(const iterator &a, const iterator &b) noexcept { return a.index_ <= b.index_; }
        friend bool operator>=(const iterator &a, const iterator &b) noexcept { return a.index_ >= b.index_; }

    private:
        friend class array;
        iterator(kiv_array *a, difference_type index) noexcept : array_(a), index_(index) {}
        kiv_array *array_ = nullptr;
        difference_type index_ = 0;
    };
    using const_iterator = iterator;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = reverse_iterator;

    array() : handle_(kiv_array_create(&ops_, nullptr)) {}
    // The moved-from array is empty and can be used again.
    array(array &&other) noexcept : handle_(std::move(other.handle_)), size_(std::exchange(other.size_, 0)) {}
    // Releases this array's records (under an owning policy) and takes the
    // other's; the other is left empty.
    array &operator=(array &&other) noexcept
    {
        if (this != &other) {
            handle_ = std::move(other.handle_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    template <class InputIt>
    array(InputIt first, InputIt last) : array()
    {
        for (; first != last; ++first)
            push_back(*first);
    }
    array(std::initializer_list<T> values) : array(values.begin(), values.end()) {}
    void swap(array &other) noexcept
    {
        handle_.swap(other.handle_);
        std::swap(size_, other.size_);
    }
    friend void swap(array &a, array &b) noexcept { a.swap(b); }

    size_type size() const noexcept { return static_cast<size_type>(size_); }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept
    {
        if (handle_.get() != nullptr)
            kiv_array_clear(handle_.get());
        size_ = 0;
    }

    // Unchecked: index < size(), and front()/back() on a non-empty array.
    T operator[](size_type index) const noexcept
    {
        return detail::from_record<T>(kiv_array_get(handle_.get(), detail::to_count(index)));
    }
    T at(size_type index) const
    {
        if (index >= size())
            detail::raise<std::out_of_range>("kiv::array::at");
        return (*this)[index];
    }
    T front() const noexcept { return detail::from_record<T>(kiv_array_get_front(handle_.get())); }
    T back() const noexcept { return detail::from_record<T>(kiv_array_get_back(handle_.get())); }
    // Replaces the record at index, index < size() (destroying the old one
    // under an owning policy, unless it is the same value).
    void set(size_type index, T value) noexcept(!has_copy)
    {
        incoming in(value);
        kiv_array_set(handle_.get(), detail::to_count(index), detail::to_record(in.value()));
        in.taken();
    }

    void push_back(T value)
    {
        incoming in(value);
        kiv_array_insert_back(get(), detail::to_record(in.value()));
        count_insertion(in);
    }
    void push_front(T value)
    {
        incoming in(value);
        kiv_array_insert_front(get(), detail::to_record(in.value()));
        count_insertion(in);
    }
    // The record taken off the end, now the caller's: an optional, since
    // null (or 0) is a record too; nothing when empty.
    std::optional<T> pop_back() noexcept
    {
        if (size_ == 0)
            return std::nullopt;
        --size_;
        return detail::from_record<T>(kiv_array_pop_back(handle_.get()));
    }
    std::optional<T> pop_front() noexcept
    {
        if (size_ == 0)
            return std::nullopt;
        --size_;
        return detail::from_record<T>(kiv_array_pop_front(handle_.get()));
    }

    // Inserts before pos, begin() <= pos <= end(), and returns an iterator
    // to the new record.
    iterator insert(const_iterator pos, T value)
    {
        incoming in(value);
        kiv_array_insert(get(), static_cast<int32_t>(pos.index_), detail::to_record(in.value()));
        count_insertion(in);
        return iterator(handle_.get(), pos.index_);
    }
    // Erases the record at pos, begin() <= pos < end() (destroying it under
    // an owning policy), and returns the iterator to the record that
    // followed it.
    iterator erase(const_iterator pos) noexcept
    {
        kiv_array_erase(handle_.get(), static_cast<int32_t>(pos.index_));
        --size_;
        return iterator(handle_.get(), pos.index_);
    }
    // Erases [first, last) and returns the iterator to the record that
    // followed them.
    iterator erase(const_iterator first, const_iterator last) noexcept
    {
        for (difference_type n = last.index_ - first.index_; n > 0; --n)
            kiv_array_erase(handle_.get(), static_cast<int32_t>(first.index_));
        size_ -= static_cast<int32_t>(last.index_ - first.index_);
        return iterator(handle_.get(), first.index_);
    }
    // Makes a record with new U(args...) at the back (owning policies).
    template <class... Args>
    void emplace_back(Args &&...args)
    {
        incoming in(typename incoming::adopt_t{}, detail::make_record<T, Policy>(std::forward<Args>(args)...));
        kiv_array_insert_back(get(), detail::to_record(in.value()));
        count_insertion(in);
    }
    // Replaces the contents with the records of [first, last) (or a list).
    template <class InputIt>
    void assign(InputIt first, InputIt last)
    {
        clear();
        for (; first != last; ++first)
            push_back(*first);
    }
    void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    // Keeps the first n records, or pushes value until there are n.
    void resize(size_type n, T value = T())
    {
        while (size() > n)
            erase(end() - 1);
        while (size() < n)
            push_back(value);
    }

    iterator begin() const noexcept { return iterator(handle_.get(), 0); }
    iterator end() const noexcept { return iterator(handle_.get(), size_); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() const noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() const noexcept { return reverse_iterator(begin()); }

    // For reading: a change made through the handle is not counted in
    // size(). Null in a moved-from array until it is given a record.
    kiv_array *native_handle() const noexcept { return handle_.get(); }

private:
    static constexpr bool has_copy = detail::has_copy<Policy, T>::value;
    using incoming = detail::incoming<T, Policy>;

    // The handle, made again when a moved-from array is given a record.
    kiv_array *get()
    {
        return handle_.get_or_make([] { return kiv_array_create(&ops_, nullptr); });
    }
    void count_insertion(incoming &in)
    {
        if (detail::may_grow(size_) && kiv_array_size(handle_.get()) == size_)
            detail::throw_bad_alloc();
        in.taken();
        ++size_;
    }

    detail::unique_handle<kiv_array, &kiv_array_free> handle_;
    int32_t size_ = 0; // kiv_array_size(handle_), kept here
};

// ---------------------------------------------------------------------------
// Ordered multiset and multimap: the AVL dictionary
// ---------------------------------------------------------------------------

namespace detail {

// T: the record; Key: what the searches take; KeyOf: the key of a record.
template <class T, class Key, class KeyOf, class Compare, class Policy>
class ordered {
    static_assert(is_record_v<T>, "records are pointers or integers no wider than a pointer");
    using slots = detail::slots<T, Policy>;
    using functors = functor_pair<Compare, KeyOf>; // the order, the key of a record

    static constexpr bool transparent = is_transparent<Compare>::value;
    template <class K>
    using key_arg = typename key_arg_of<transparent>::template type<K, Key>;

    template <class K>
    static int32_t compare_as(void *context, const void *key, void *record) noexcept
    {
        return no_throw([=] {
            auto &&f = functor<functors>(context);
            return order(f.first, *static_cast<const K *>(key), std::invoke(f.second, from_record<T>(record)));
        });
    }
    static int32_t KIV_CALL compare_key(void *context, const void *key, void *record) noexcept
    {
        if constexpr (transparent) {
            const auto *probe = static_cast<const dict_probe *>(key);
            return probe->compare(context, probe->key, record);
        } else {
            return compare_as<Key>(context, key, record);
        }
    }
    static int32_t KIV_CALL compare(void *context, void *record, void *stored) noexcept
    {
        return no_throw([=] {
            auto &&f = functor<functors>(context);
            return order(f.first, std::invoke(f.second, from_record<T>(record)),
                         std::invoke(f.second, from_record<T>(stored)));
        });
    }
    static constexpr kiv_dict_ops ops_ = {&compare_key, &compare, slots::copy_slot(),
                                          slots::destroy_slot()};

public:
    using key_type = Key;
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T;
    using const_reference = T;
    using key_compare = Compare;

    // A node of the tree: valid until that very record is erased or the
    // container is cleared or destroyed; insertions and other erasures
    // leave it valid. end() is the position past the last node.
    class iterator {
    public:
        // The records are handed out by value (reference is T itself), which
        // the standard's forward-and-beyond iterator requirements of C++17
        // do not allow: the legacy category is input, as for the standard's
        // own views, and iterator_concept says what C++20 algorithms and
        // ranges may rely on.
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::bidirectional_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T;
        using pointer = void;

        iterator() = default;

        T operator*() const noexcept { return from_record<T>(kiv_dict_record(node_)); }
        iterator &operator++() noexcept
        {
            node_ = kiv_dict_next(node_);
            return *this;
        }
        iterator operator++(int) noexcept { iterator old = *this; ++*this; return old; }
        iterator &operator--() noexcept
        {
            node_ = node_ != nullptr ? kiv_dict_prev(node_) : kiv_dict_last(dict_);
            return *this;
        }
        iterator operator--(int) noexcept { iterator old = *this; --*this; return old; }
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.node_ == b.node_; }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return a.node_ != b.node_; }

        kiv_dict_node *native_handle() const noexcept { return node_; }

    private:
        friend class ordered;
        iterator(kiv_dict *d, kiv_dict_node *node) noexcept : dict_(d), node_(node) {}
        kiv_dict *dict_ = nullptr;
        kiv_dict_node *node_ = nullptr;
    };
    using const_iterator = iterator;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = reverse_iterator;

    explicit ordered(Compare compare = Compare(), KeyOf key_of = KeyOf())
        : functors_(functors{std::move(compare), std::move(key_of)}),
          handle_(kiv_dict_create(&ops_, functors_.context()))
    {
    }
    ordered(std::initializer_list<T> values, Compare compare = Compare(), KeyOf key_of = KeyOf())
        : ordered(std::move(compare), std::move(key_of))
    {
        insert(values.begin(), values.end());
    }
    template <class InputIt, class = std::enable_if_t<!std::is_convertible_v<InputIt, Compare>>>
    ordered(InputIt first, InputIt last, Compare compare = Compare(), KeyOf key_of = KeyOf())
        : ordered(std::move(compare), std::move(key_of))
    {
        insert(first, last);
    }
    // The moved-from container is empty and can be used again.
    ordered(ordered &&other) noexcept = default;
    // Releases this container's records (under an owning policy) and takes
    // the other's; the other is left empty.
    ordered &operator=(ordered &&other) noexcept
    {
        if (this != &other) {
            handle_.reset(); // before the functors it calls
            functors_ = std::move(other.functors_);
            handle_ = std::move(other.handle_);
        }
        return *this;
    }

    void swap(ordered &other) noexcept
    {
        functors_.swap(other.functors_);
        handle_.swap(other.handle_);
    }
    friend void swap(ordered &a, ordered &b) noexcept { a.swap(b); }

    size_type size() const noexcept
    {
        return handle_.get() != nullptr ? static_cast<size_type>(kiv_dict_size(handle_.get())) : 0;
    }
    bool empty() const noexcept { return handle_.get() == nullptr || kiv_dict_empty(handle_.get()) != 0; }
    void clear() noexcept
    {
        if (handle_.get() != nullptr)
            kiv_dict_clear(handle_.get());
    }

    // Adds the record after every equal one; never refuses. O(log n).
    iterator insert(T value)
    {
        incoming<T, Policy> in(value);
        kiv_dict_node *node = kiv_dict_insert(get(), to_record(in.value()));
        if (node == nullptr)
            throw_bad_alloc();
        in.taken();
        return iterator(handle_.get(), node);
    }
    template <class InputIt>
    void insert(InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            insert(*first);
    }
    void insert(std::initializer_list<T> values) { insert(values.begin(), values.end()); }
    // Makes a record with new U(args...) and inserts it (owning policies).
    template <class... Args>
    iterator emplace(Args &&...args)
    {
        incoming<T, Policy> in(typename incoming<T, Policy>::adopt_t{},
                               make_record<T, Policy>(std::forward<Args>(args)...));
        kiv_dict_node *node = kiv_dict_insert(get(), to_record(in.value()));
        if (node == nullptr)
            throw_bad_alloc();
        in.taken();
        return iterator(handle_.get(), node);
    }
    // Removes the record at pos and returns the position after it.
    iterator erase(const_iterator pos) noexcept { return iterator(handle_.get(), kiv_dict_erase(handle_.get(), pos.node_)); }
    iterator erase(const_iterator first, const_iterator last) noexcept
    {
        while (first != last)
            first = erase(first);
        return last;
    }
    // Removes every record equal to key; returns how many. With a
    // transparent comparator (is_transparent) every search takes a key of
    // any type it compares with the records' keys.
    template <class K = Key>
    size_type erase(const key_arg<K> &key) noexcept
    {
        size_type count = 0;
        for (auto [first, last] = equal_range<K>(key); first != last; ++count)
            first = erase(first);
        return count;
    }

    // The first record equal to key, or end().
    template <class K = Key>
    iterator find(const key_arg<K> &key) const noexcept
    {
        return search<K>(&kiv_dict_find_first, key);
    }
    // The last record equal to key, or end().
    template <class K = Key>
    iterator find_last(const key_arg<K> &key) const noexcept
    {
        return search<K>(&kiv_dict_find_last, key);
    }
    template <class K = Key>
    bool contains(const key_arg<K> &key) const noexcept
    {
        return find<K>(key) != end();
    }
    template <class K = Key>
    size_type count(const key_arg<K> &key) const noexcept
    {
        auto [first, last] = equal_range<K>(key);
        return static_cast<size_type>(std::distance(first, last));
    }
    template <class K = Key>
    iterator lower_bound(const key_arg<K> &key) const noexcept
    {
        return search<K>(&kiv_dict_lower_bound, key);
    }
    template <class K = Key>
    iterator upper_bound(const key_arg<K> &key) const noexcept
    {
        return search<K>(&kiv_dict_upper_bound, key);
    }
    template <class K = Key>
    std::pair<iterator, iterator> equal_range(const key_arg<K> &key) const noexcept
    {
        return {lower_bound<K>(key), upper_bound<K>(key)};
    }

    iterator begin() const noexcept { return handle_.get() != nullptr ? at(kiv_dict_first(handle_.get())) : end(); }
    iterator end() const noexcept { return at(nullptr); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() const noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() const noexcept { return reverse_iterator(begin()); }

    key_compare key_comp() const { return functors_.get().first; }
    // Null in a moved-from container until it is given a record.
    kiv_dict *native_handle() const noexcept { return handle_.get(); }

private:
    iterator at(kiv_dict_node *node) const noexcept { return iterator(handle_.get(), node); }
    template <class K>
    iterator search(kiv_dict_node *(KIV_CALL *how)(kiv_dict *, const void *), const key_arg<K> &key) const noexcept
    {
        if (handle_.get() == nullptr)
            return end();
        if constexpr (transparent) {
            const dict_probe probe{&compare_as<key_arg<K>>, &key};
            return at(how(handle_.get(), &probe));
        } else {
            return at(how(handle_.get(), &key));
        }
    }
    // The handle, made again when a moved-from container is given a record.
    kiv_dict *get()
    {
        return handle_.get_or_make([this] {
            functors_.revive();
            return kiv_dict_create(&ops_, functors_.context());
        });
    }

    functor_box<functors> functors_; // before the handle, whose context it is
    unique_handle<kiv_dict, &kiv_dict_free> handle_;
};

} // namespace detail

// Records ordered by themselves; equal records kept, in insertion order.
template <class T, class Compare = three_way<T>, class Policy = borrowed>
using ordered_multiset = detail::ordered<T, T, detail::identity, Compare, Policy>;

// Records (pointers to entries) ordered by the key KeyOf finds in each.
template <class Key, class T, class KeyOf, class Compare = three_way<Key>, class Policy = borrowed>
using ordered_multimap = detail::ordered<T, Key, KeyOf, Compare, Policy>;

// ---------------------------------------------------------------------------
// hash_set<T, Hash, Equal, Policy>: the hash table
// ---------------------------------------------------------------------------

namespace detail {

// How a hash_set stores its records: the C table refuses a null record, so
// integers are stored with their top bit flipped, a bijection whose one
// unstorable value is the most negative integer as wide as a pointer (or, if
// unsigned, 2^(bits - 1)); 0 is an ordinary record. Pointers are stored as
// they are and the null pointer is refused.
template <class T>
struct table_codec {
    static constexpr std::uintptr_t flip =
        std::is_pointer_v<T> ? 0 : std::uintptr_t(1) << (sizeof(void *) * CHAR_BIT - 1);
    // Whether some value of T has no stored form.
    static constexpr bool has_unstorable = std::is_pointer_v<T> || sizeof(T) == sizeof(void *);

    static void *encode(T value) noexcept
    {
        if constexpr (std::is_pointer_v<T>)
            return to_record(value);
        else
            return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(to_record(value)) ^ flip);
    }
    static T decode(const void *record) noexcept
    {
        if constexpr (std::is_pointer_v<T>)
            return from_record<T>(record);
        else
            return from_record<T>(reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(record) ^ flip));
    }
    // The stored form of value; std::invalid_argument when it has none.
    static void *checked(T value)
    {
        void *record = encode(value);
        if constexpr (has_unstorable) {
            if (record == nullptr)
                raise<std::invalid_argument>(std::is_pointer_v<T>
                                           ? "kiv::hash_set: a null pointer is not a record"
                                           : "kiv::hash_set: the most negative integer as wide as a pointer "
                                             "(2^(bits-1) if unsigned) is not a record");
        }
        return record;
    }
};

} // namespace detail

// At most one of each group of equal records. Any integer may be stored
// but one as wide as a pointer whose only set bit is the top one; pointers
// must not be null.
template <class T, class Hash = kiv::hash<T>, class Equal = std::equal_to<T>, class Policy = borrowed>
class hash_set {
    static_assert(detail::is_record_v<T>, "records are pointers or integers no wider than a pointer");
    using slots = detail::slots<T, Policy>;
    using functors = detail::functor_pair<Hash, Equal>; // hash, equality
    using codec = detail::table_codec<T>;

    static constexpr bool transparent =
        detail::is_transparent<Hash>::value && detail::is_transparent<Equal>::value;
    template <class K>
    using key_arg = typename detail::key_arg_of<transparent>::template type<K, T>;

    template <class K>
    static uint32_t hash_as(void *context, const void *key) noexcept
    {
        return detail::no_throw([=] {
            return static_cast<uint32_t>(
                std::invoke(detail::functor<functors>(context).first, *static_cast<const K *>(key)));
        });
    }
    template <class K>
    static int32_t equals_as(void *context, const void *key, void *stored) noexcept
    {
        return detail::no_throw([=] {
            return detail::truth(std::invoke(detail::functor<functors>(context).second,
                                              *static_cast<const K *>(key), codec::decode(stored)));
        });
    }
    static uint32_t KIV_CALL hash_key(void *context, const void *key) noexcept
    {
        if constexpr (transparent) {
            const auto *probe = static_cast<const detail::table_probe *>(key);
            return probe->hash(context, probe->key);
        } else {
            return hash_as<T>(context, key);
        }
    }
    static uint32_t KIV_CALL hash_record(void *context, void *record) noexcept
    {
        return detail::no_throw([=] {
            return static_cast<uint32_t>(std::invoke(detail::functor<functors>(context).first,
                                                     codec::decode(record)));
        });
    }
    static int32_t KIV_CALL key_equals(void *context, const void *key, void *stored) noexcept
    {
        if constexpr (transparent) {
            const auto *probe = static_cast<const detail::table_probe *>(key);
            return probe->equals(context, probe->key, stored);
        } else {
            return equals_as<T>(context, key, stored);
        }
    }
    static int32_t KIV_CALL record_equals(void *context, void *record, void *stored) noexcept
    {
        return detail::no_throw([=] {
            return detail::truth(std::invoke(detail::functor<functors>(context).second,
                                              codec::decode(record), codec::decode(stored)));
        });
    }
    static constexpr kiv_table_ops ops_ = {&hash_key,           &hash_record,
                                           &key_equals,         &record_equals,
                                           slots::copy_slot(), slots::destroy_slot()};

public:
    using key_type = T;
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T;
    using const_reference = T;
    using hasher = Hash;
    using key_equal = Equal;

    // Names a stored record; valid while that record stays stored. Each step
    // is one lookup. Records inserted during a walk may or may not be seen.
    class iterator {
    public:
        // The records are handed out by value (reference is T itself), which
        // the standard's forward-and-beyond iterator requirements of C++17
        // do not allow: the legacy category is input, as for the standard's
        // own views, and iterator_concept says what C++20 algorithms and
        // ranges may rely on.
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T;
        using pointer = void;

        iterator() = default;

        T operator*() const noexcept { return codec::decode(record_); }
        iterator &operator++() noexcept
        {
            record_ = kiv_table_next(table_, record_);
            return *this;
        }
        iterator operator++(int) noexcept { iterator old = *this; ++*this; return old; }
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.record_ == b.record_; }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return a.record_ != b.record_; }

    private:
        friend class hash_set;
        iterator(kiv_table *t, void *record) noexcept : table_(t), record_(record) {}
        kiv_table *table_ = nullptr;
        void *record_ = nullptr; // the stored form, null at the end
    };
    using const_iterator = iterator;

    explicit hash_set(Hash hash = Hash(), Equal equal = Equal())
        : functors_(functors{std::move(hash), std::move(equal)}),
          handle_(kiv_table_create(&ops_, functors_.context()))
    {
    }
    // The moved-from set is empty and can be used again.
    hash_set(hash_set &&other) noexcept
        : functors_(std::move(other.functors_)), handle_(std::move(other.handle_)),
          size_(std::exchange(other.size_, 0))
    {
    }
    // Releases this set's records (under an owning policy) and takes the
    // other's; the other is left empty.
    hash_set &operator=(hash_set &&other) noexcept
    {
        if (this != &other) {
            handle_.reset(); // before the functors it calls
            functors_ = std::move(other.functors_);
            handle_ = std::move(other.handle_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    hash_set(std::initializer_list<T> values, Hash hash = Hash(), Equal equal = Equal())
        : hash_set(std::move(hash), std::move(equal))
    {
        insert(values.begin(), values.end());
    }
    template <class InputIt, class = std::enable_if_t<!std::is_convertible_v<InputIt, Hash>>>
    hash_set(InputIt first, InputIt last, Hash hash = Hash(), Equal equal = Equal())
        : hash_set(std::move(hash), std::move(equal))
    {
        insert(first, last);
    }

    void swap(hash_set &other) noexcept
    {
        functors_.swap(other.functors_);
        handle_.swap(other.handle_);
        std::swap(size_, other.size_);
    }
    friend void swap(hash_set &a, hash_set &b) noexcept { a.swap(b); }

    size_type size() const noexcept { return static_cast<size_type>(size_); }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept
    {
        if (handle_.get() != nullptr)
            kiv_table_clear(handle_.get());
        size_ = 0;
    }

    // As std::unordered_set: stores value unless an equal record is stored,
    // which stays (iterators to it stay valid, and under an owning policy
    // value stays the caller's). The iterator to the stored record, and
    // true when value went in.
    std::pair<iterator, bool> insert(T value)
    {
        codec::checked(value);
        kiv_table *table = get();
        if (void *stored = lookup<T>(table, value))
            return {iterator(table, stored), false};
        incoming in(value);
        return store(table, in);
    }
    template <class InputIt>
    void insert(InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            insert(*first);
    }
    void insert(std::initializer_list<T> values) { insert(values.begin(), values.end()); }
    // Makes a record with new U(args...) and inserts it as insert() does
    // (owning policies); when an equal record is stored, the new one is
    // deleted.
    template <class... Args>
    std::pair<iterator, bool> emplace(Args &&...args)
    {
        incoming in(typename incoming::adopt_t{}, detail::make_record<T, Policy>(std::forward<Args>(args)...));
        const T value = in.value();
        kiv_table *table = get();
        if (void *stored = lookup<T>(table, value))
            return {iterator(table, stored), false};
        return store(table, in);
    }
    // Stores value, replacing an equal stored record in its place (which is
    // destroyed under an owning policy, unless it is the same value; its
    // iterators then name value): true when no equal record was stored.
    bool insert_or_replace(T value)
    {
        codec::checked(value);
        kiv_table *table = get();
        incoming in(value);
        void *record = codec::encode(in.value());
        kiv_table_insert(table, record);
        const int32_t n = kiv_table_size(table);
        // Same size: an equal record was replaced, or nothing changed for
        // want of memory (possible only at a growth).
        if (n == size_ && detail::may_grow(size_) && lookup<T>(table, value) != record)
            detail::throw_bad_alloc();
        in.taken();
        const bool added = n != size_;
        size_ = n;
        return added;
    }
    // Removes the record equal to key; returns how many (0 or 1). With a
    // transparent hash and equality (is_transparent) every search takes a
    // key of any type they take.
    template <class K = T>
    size_type erase(const key_arg<K> &key) noexcept
    {
        if (handle_.get() == nullptr)
            return 0;
        with_key<K>(key, [this](const void *k) { kiv_table_erase(handle_.get(), k); });
        const int32_t n = kiv_table_size(handle_.get());
        const auto erased = static_cast<size_type>(size_ - n);
        size_ = n;
        return erased;
    }
    // Removes the record at pos; returns the position after it.
    iterator erase(const_iterator pos) noexcept
    {
        void *next = kiv_table_next(handle_.get(), pos.record_);
        kiv_table_erase_record(handle_.get(), pos.record_);
        --size_;
        return iterator(handle_.get(), next);
    }

    template <class K = T>
    iterator find(const key_arg<K> &key) const noexcept
    {
        return handle_.get() != nullptr ? iterator(handle_.get(), lookup<K>(handle_.get(), key)) : end();
    }
    template <class K = T>
    bool contains(const key_arg<K> &key) const noexcept
    {
        return find<K>(key) != end();
    }
    template <class K = T>
    size_type count(const key_arg<K> &key) const noexcept
    {
        return contains<K>(key) ? 1 : 0;
    }

    iterator begin() const noexcept
    {
        return handle_.get() != nullptr ? iterator(handle_.get(), kiv_table_next(handle_.get(), nullptr)) : end();
    }
    iterator end() const noexcept { return iterator(handle_.get(), nullptr); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }

    hasher hash_function() const { return functors_.get().first; }
    key_equal key_eq() const { return functors_.get().second; }
    // For reading: a change made through the handle is not counted in
    // size(). Records are in their stored form (integers with the top bit
    // flipped). Null in a moved-from set until it is given a record.
    kiv_table *native_handle() const noexcept { return handle_.get(); }

private:
    using incoming = detail::incoming<T, Policy>;

    // Calls f with what the C calls take as key: the key itself, or a probe
    // that carries the key's callbacks.
    template <class K, class F>
    static decltype(auto) with_key(const key_arg<K> &key, F &&f) noexcept
    {
        if constexpr (transparent) {
            const detail::table_probe probe{&hash_as<key_arg<K>>, &equals_as<key_arg<K>>, &key};
            return f(static_cast<const void *>(&probe));
        } else {
            return f(static_cast<const void *>(&key));
        }
    }
    template <class K>
    static void *lookup(kiv_table *table, const key_arg<K> &key) noexcept
    {
        return with_key<K>(key, [table](const void *k) { return kiv_table_find(table, k); });
    }

    // Stores a record no equal one of which is stored.
    std::pair<iterator, bool> store(kiv_table *table, incoming &in)
    {
        void *record = codec::encode(in.value());
        kiv_table_insert(table, record);
        // No equal record was stored: an unchanged size is a failed growth.
        if (detail::may_grow(size_) && kiv_table_size(table) == size_)
            detail::throw_bad_alloc();
        in.taken();
        ++size_;
        return {iterator(table, record), true};
    }

    // The handle, made again when a moved-from set is given a record.
    kiv_table *get()
    {
        return handle_.get_or_make([this] {
            functors_.revive();
            return kiv_table_create(&ops_, functors_.context());
        });
    }

    detail::functor_box<functors> functors_; // before the handle, whose context it is
    detail::unique_handle<kiv_table, &kiv_table_free> handle_;
    int32_t size_ = 0; // kiv_table_size(handle_), kept here
};

// ---------------------------------------------------------------------------
// hash_map<Key, T, Hash, Equal>: a map over the hash table
// ---------------------------------------------------------------------------

// A map of unique keys to values of any type, as std::unordered_map: each
// record is an entry (std::pair<const Key, T>) the map allocates, owns and
// deletes, so entries stay put and iterators hand out real references.
// Key is any type Hash and Equal take (not only a record type).
template <class Key, class T, class Hash = kiv::hash<Key>, class Equal = std::equal_to<Key>>
class hash_map {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using hasher = Hash;
    using key_equal = Equal;

private:
    // The entry set's functors: an entry by its key, and a key itself.
    struct entry_hash {
        using is_transparent = void;
        Hash hash;
        uint32_t operator()(const value_type *e) const { return static_cast<uint32_t>(hash(e->first)); }
        uint32_t operator()(const Key &k) const { return static_cast<uint32_t>(hash(k)); }
    };
    struct entry_equal {
        using is_transparent = void;
        Equal equal;
        bool operator()(const value_type *a, const value_type *b) const { return equal(a->first, b->first); }
        bool operator()(const Key &k, const value_type *e) const { return equal(k, e->first); }
    };
    using entries = hash_set<value_type *, entry_hash, entry_equal, owned>;

public:
    // Forward, over the entries; valid while its entry stays in the map.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = hash_map::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type &;
        using pointer = value_type *;

        iterator() = default;
        reference operator*() const noexcept { return **it_; }
        pointer operator->() const noexcept { return *it_; }
        iterator &operator++() noexcept
        {
            ++it_;
            return *this;
        }
        iterator operator++(int) noexcept { iterator old = *this; ++*this; return old; }
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.it_ == b.it_; }
        friend bool operator!=(const iterator &a, const iterator &b) noexcept { return a.it_ != b.it_; }

    private:
        friend class hash_map;
        explicit iterator(typename entries::iterator it) noexcept : it_(it) {}
        typename entries::iterator it_;
    };
    using const_iterator = iterator;

    explicit hash_map(Hash hash = Hash(), Equal equal = Equal())
        : entries_(entry_hash{std::move(hash)}, entry_equal{std::move(equal)})
    {
    }
    hash_map(std::initializer_list<value_type> values, Hash hash = Hash(), Equal equal = Equal())
        : hash_map(std::move(hash), std::move(equal))
    {
        insert(values.begin(), values.end());
    }

    size_type size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void clear() noexcept { entries_.clear(); }
    void swap(hash_map &other) noexcept { entries_.swap(other.entries_); }
    friend void swap(hash_map &a, hash_map &b) noexcept { a.swap(b); }

    // As std::unordered_map: a new entry only when key is not there; args
    // are not touched otherwise.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const Key &key, Args &&...args)
    {
        if (auto it = entries_.find(key); it != entries_.end())
            return {iterator(it), false};
        return {add(new value_type(std::piecewise_construct, std::forward_as_tuple(key),
                                   std::forward_as_tuple(std::forward<Args>(args)...))),
                true};
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(Key &&key, Args &&...args)
    {
        if (auto it = entries_.find(key); it != entries_.end())
            return {iterator(it), false};
        return {add(new value_type(std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                                   std::forward_as_tuple(std::forward<Args>(args)...))),
                true};
    }
    // Assigns value to key's entry, or makes one.
    template <class M>
    std::pair<iterator, bool> insert_or_assign(const Key &key, M &&value)
    {
        if (auto it = entries_.find(key); it != entries_.end()) {
            (*it)->second = std::forward<M>(value);
            return {iterator(it), false};
        }
        return try_emplace(key, std::forward<M>(value));
    }
    std::pair<iterator, bool> insert(const value_type &value) { return try_emplace(value.first, value.second); }
    template <class InputIt>
    void insert(InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            insert(*first);
    }
    // key's value, made (value-initialised) when key is not there.
    T &operator[](const Key &key) { return try_emplace(key).first->second; }
    T &at(const Key &key) const
    {
        auto it = entries_.find(key);
        if (it == entries_.end())
            detail::raise<std::out_of_range>("kiv::hash_map::at");
        return (*it)->second;
    }

    iterator find(const Key &key) const noexcept { return iterator(entries_.find(key)); }
    bool contains(const Key &key) const noexcept { return entries_.contains(key); }
    size_type count(const Key &key) const noexcept { return entries_.count(key); }
    size_type erase(const Key &key) noexcept { return entries_.erase(key); }
    iterator erase(const_iterator pos) noexcept { return iterator(entries_.erase(pos.it_)); }

    iterator begin() const noexcept { return iterator(entries_.begin()); }
    iterator end() const noexcept { return iterator(entries_.end()); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }

    hasher hash_function() const { return entries_.hash_function().hash; }
    key_equal key_eq() const { return entries_.key_eq().equal; }

private:
    iterator add(value_type *entry)
    {
        std::unique_ptr<value_type> owner(entry);
        auto [it, inserted] = entries_.insert(entry);
        (void)inserted; // the key was not there
        owner.release();
        return iterator(it);
    }

    entries entries_;
};

// Equal when they map the same keys to equal values.
template <class K, class T, class H, class E>
bool operator==(const hash_map<K, T, H, E> &a, const hash_map<K, T, H, E> &b)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[key, value] : a) {
        auto it = b.find(key);
        if (it == b.end() || !(it->second == value))
            return false;
    }
    return true;
}
#if KIV_HPP_CPLUSPLUS < 202002L
template <class K, class T, class H, class E>
bool operator!=(const hash_map<K, T, H, E> &a, const hash_map<K, T, H, E> &b)
{
    return !(a == b);
}
#endif

// ---------------------------------------------------------------------------
// priority_queue<T, Compare, Policy>: the binary heap
// ---------------------------------------------------------------------------

// As std::priority_queue: top() is the record that Compare orders last
// (the greatest with std::less). Compare is a strict weak order returning
// bool or a three-way comparison.
template <class T, class Compare = std::less<T>, class Policy = borrowed>
class priority_queue {
    static_assert(detail::is_record_v<T>, "records are pointers or integers no wider than a pointer");
    using slots = detail::slots<T, Policy>;

    // The heap's top is what its compare ranks lowest: rank by the order
    // with the operands swapped.
    static int32_t KIV_CALL compare(void *context, void *a, void *b) noexcept
    {
        return detail::no_throw([=] {
            auto &&compare = detail::functor<Compare>(context);
            return detail::order(compare, detail::from_record<T>(b), detail::from_record<T>(a));
        });
    }
    static constexpr kiv_heap_ops ops_ = {&compare, slots::copy_slot(), slots::destroy_slot()};

public:
    using value_type = T;
    using size_type = std::size_t;
    using value_compare = Compare;

    explicit priority_queue(Compare compare = Compare())
        : compare_(std::move(compare)), handle_(kiv_heap_create(&ops_, compare_.context()))
    {
    }
    priority_queue(std::initializer_list<T> values, Compare compare = Compare())
        : priority_queue(std::move(compare))
    {
        push(values.begin(), values.end());
    }
    template <class InputIt, class = std::enable_if_t<!std::is_convertible_v<InputIt, Compare>>>
    priority_queue(InputIt first, InputIt last, Compare compare = Compare()) : priority_queue(std::move(compare))
    {
        push(first, last);
    }
    // Pushes each record of [first, last).
    template <class InputIt>
    void push(InputIt first, InputIt last)
    {
        for (; first != last; ++first)
            push(*first);
    }
    // The moved-from queue is empty and can be used again.
    priority_queue(priority_queue &&other) noexcept
        : compare_(std::move(other.compare_)), handle_(std::move(other.handle_)),
          size_(std::exchange(other.size_, 0))
    {
    }
    // Releases this queue's records (under an owning policy) and takes the
    // other's; the other is left empty.
    priority_queue &operator=(priority_queue &&other) noexcept
    {
        if (this != &other) {
            handle_.reset(); // before the comparator it calls
            compare_ = std::move(other.compare_);
            handle_ = std::move(other.handle_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    void swap(priority_queue &other) noexcept
    {
        compare_.swap(other.compare_);
        handle_.swap(other.handle_);
        std::swap(size_, other.size_);
    }
    friend void swap(priority_queue &a, priority_queue &b) noexcept { a.swap(b); }

    size_type size() const noexcept { return static_cast<size_type>(size_); }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept
    {
        if (handle_.get() != nullptr)
            kiv_heap_clear(handle_.get());
        size_ = 0;
    }

    // O(log n).
    void push(T value)
    {
        incoming in(value);
        kiv_heap *heap = get();
        kiv_heap_insert(heap, detail::to_record(in.value()));
        if (detail::may_grow(size_) && kiv_heap_size(heap) == size_)
            detail::throw_bad_alloc();
        in.taken();
        ++size_;
    }
    // Makes a record with new U(args...) and pushes it (owning policies).
    template <class... Args>
    void emplace(Args &&...args)
    {
        incoming in(typename incoming::adopt_t{}, detail::make_record<T, Policy>(std::forward<Args>(args)...));
        kiv_heap *heap = get();
        kiv_heap_insert(heap, detail::to_record(in.value()));
        if (detail::may_grow(size_) && kiv_heap_size(heap) == size_)
            detail::throw_bad_alloc();
        in.taken();
        ++size_;
    }
    // Unchecked: the queue is not empty.
    T top() const noexcept { return detail::from_record<T>(kiv_heap_top(handle_.get())); }
    // Removes the top, destroying it under an owning policy.
    void pop() noexcept
    {
        if (size_ == 0)
            return;
        kiv_heap_erase_top(handle_.get());
        --size_;
    }
    // Removes the top and hands it to the caller; nothing when empty.
    std::optional<T> extract_top() noexcept
    {
        if (size_ == 0)
            return std::nullopt;
        --size_;
        return detail::from_record<T>(kiv_heap_pop(handle_.get()));
    }
    // Replaces the top with value in one step (one sift instead of a pop and
    // a push) and hands the old top to the caller. On an empty queue, hands
    // back value itself (as the copy policy made it) and stores nothing.
    T replace_top(T value) noexcept(!detail::has_copy<Policy, T>::value)
    {
        incoming in(value);
        in.taken(); // stored, or handed back to the caller
        if (size_ == 0)
            return in.value();
        return detail::from_record<T>(kiv_heap_shift(handle_.get(), detail::to_record(in.value())));
    }

    value_compare value_comp() const { return compare_.get(); }
    // For reading: a change made through the handle is not counted in
    // size(). Null in a moved-from queue until it is given a record.
    kiv_heap *native_handle() const noexcept { return handle_.get(); }

private:
    using incoming = detail::incoming<T, Policy>;

    // The handle, made again when a moved-from queue is given a record.
    kiv_heap *get()
    {
        return handle_.get_or_make([this] {
            compare_.revive();
            return kiv_heap_create(&ops_, compare_.context());
        });
    }

    detail::functor_box<Compare> compare_; // before the handle, whose context it is
    detail::unique_handle<kiv_heap, &kiv_heap_free> handle_;
    int32_t size_ = 0; // kiv_heap_size(handle_), kept here
};

// ---------------------------------------------------------------------------
// Comparisons and std::erase_if of the containers
// ---------------------------------------------------------------------------

// Equal when they hold equal records in the same order (a hash_set: the same
// records, in any order).
template <class T, class P>
bool operator==(const array<T, P> &a, const array<T, P> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
template <class T, class K, class F, class C, class P>
bool operator==(const detail::ordered<T, K, F, C, P> &a, const detail::ordered<T, K, F, C, P> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
template <class T, class H, class E, class P>
bool operator==(const hash_set<T, H, E, P> &a, const hash_set<T, H, E, P> &b)
{
    if (a.size() != b.size())
        return false;
    for (T record : a)
        if (!b.contains(record))
            return false;
    return true;
}
#if KIV_HPP_CPLUSPLUS < 202002L
template <class T, class P>
bool operator!=(const array<T, P> &a, const array<T, P> &b)
{
    return !(a == b);
}
template <class T, class K, class F, class C, class P>
bool operator!=(const detail::ordered<T, K, F, C, P> &a, const detail::ordered<T, K, F, C, P> &b)
{
    return !(a == b);
}
template <class T, class H, class E, class P>
bool operator!=(const hash_set<T, H, E, P> &a, const hash_set<T, H, E, P> &b)
{
    return !(a == b);
}
#endif
#if defined(__cpp_lib_three_way_comparison)
// Lexicographic, record by record.
template <class T, class P>
auto operator<=>(const array<T, P> &a, const array<T, P> &b)
{
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}
template <class T, class K, class F, class C, class P>
auto operator<=>(const detail::ordered<T, K, F, C, P> &a, const detail::ordered<T, K, F, C, P> &b)
{
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}
#endif

namespace detail {

template <class Container, class Pred>
std::size_t erase_matching(Container &c, Pred &pred)
{
    std::size_t erased = 0;
    for (auto it = c.begin(); it != c.end();) {
        if (pred(*it)) {
            it = c.erase(it);
            ++erased;
        } else {
            ++it;
        }
    }
    return erased;
}

} // namespace detail

// Erases every record for which pred holds (destroying it under an owning
// policy); returns how many. Found by argument-dependent lookup, as
// std::erase_if is for the standard containers.
template <class T, class P, class Pred>
std::size_t erase_if(array<T, P> &a, Pred pred)
{
    return detail::erase_matching(a, pred);
}
template <class T, class K, class F, class C, class P, class Pred>
std::size_t erase_if(detail::ordered<T, K, F, C, P> &d, Pred pred)
{
    return detail::erase_matching(d, pred);
}
template <class T, class H, class E, class P, class Pred>
std::size_t erase_if(hash_set<T, H, E, P> &h, Pred pred)
{
    return detail::erase_matching(h, pred);
}
template <class K, class T, class H, class E, class Pred>
std::size_t erase_if(hash_map<K, T, H, E> &m, Pred pred)
{
    return detail::erase_matching(m, pred);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// A recursive mutex, as std::recursive_mutex: the thread that holds it may
// lock it again and unlocks it as often. Lockable, so std::lock_guard,
// std::unique_lock, std::scoped_lock and std::condition_variable_any take
// it. Its constructor is not constexpr (the C mutex is initialised by a
// call): an object of static storage is initialised dynamically.
class recursive_mutex {
public:
    recursive_mutex() noexcept { kiv_mutex_init(&mutex_); }
    recursive_mutex(const recursive_mutex &) = delete;
    recursive_mutex &operator=(const recursive_mutex &) = delete;
    ~recursive_mutex() { kiv_mutex_destroy(&mutex_); }

    void lock() noexcept { kiv_mutex_lock(&mutex_); }
    bool try_lock() noexcept { return kiv_mutex_trylock(&mutex_) == 0; }
    void unlock() noexcept { kiv_mutex_unlock(&mutex_); }

    kiv_mutex *native_handle() noexcept { return &mutex_; }

private:
    kiv_mutex mutex_;
};
// The library's one mutex, which is recursive: kiv::mutex is the same type
// as kiv::recursive_mutex, not a non-recursive mutex as std::mutex is.
using mutex = recursive_mutex;

namespace detail {

// The longest finite wait of one kiv_cond_timedwait (0xFFFFFFFF is none).
inline constexpr uint32_t longest_step = 0xFFFFFFFEu;

// Every duration and time point is measured here in nanoseconds as a long
// double: no representation and no period from pico to hours can overflow
// it (a conversion to an integer duration of the clock, or to the caller's
// own representation, could), and nanoseconds since either epoch are exact
// in its 64-bit (or wider) mantissa on every target.
using wide_ns = std::chrono::duration<long double, std::nano>;

template <class Rep, class Period>
wide_ns wide(const std::chrono::duration<Rep, Period> &d) noexcept
{
    return wide_ns(d);
}

// The next step of a wait of ns > 0 nanoseconds: rounded up to whole
// milliseconds, or the longest step when it is longer; never shorter.
inline uint32_t wait_step_ns(long double ns) noexcept
{
    const long double ms = ns / 1e6L;
    if (ms >= static_cast<long double>(longest_step))
        return longest_step;
    const auto whole = static_cast<uint32_t>(ms);
    return whole + (static_cast<long double>(whole) < ms ? 1u : 0u);
}

// The step of a wait for d > 0.
template <class Rep, class Period>
uint32_t wait_step(std::chrono::duration<Rep, Period> d) noexcept
{
    return wait_step_ns(wide(d).count());
}

} // namespace detail

// A condition variable for std::unique_lock<kiv::mutex>, with the mutex held
// once by the waiting thread (a wait releases one level of it). Waits may
// return spuriously; the forms with a predicate re-test it. Timed waits
// never end before their time: durations are rounded up to milliseconds and
// waits longer than one C call can take are made in steps. Any duration and
// time point type works, without overflow.
class condition_variable {
public:
    condition_variable()
    {
        const int32_t code = kiv_cond_init(&cond_);
        if (code != 0)
            detail::throw_code(code);
    }
    condition_variable(const condition_variable &) = delete;
    condition_variable &operator=(const condition_variable &) = delete;
    ~condition_variable() { kiv_cond_destroy(&cond_); }

    void notify_one() noexcept { kiv_cond_signal(&cond_); }
    void notify_all() noexcept { kiv_cond_broadcast(&cond_); }

    void wait(std::unique_lock<mutex> &lock) noexcept { kiv_cond_wait(&cond_, lock.mutex()->native_handle()); }
    template <class Predicate>
    void wait(std::unique_lock<mutex> &lock, Predicate pred)
    {
        while (!pred())
            wait(lock);
    }

    template <class Clock, class Duration>
    std::cv_status wait_until(std::unique_lock<mutex> &lock,
                              const std::chrono::time_point<Clock, Duration> &deadline)
    {
        return wait_until_wide<Clock>(lock, detail::wide(deadline.time_since_epoch()));
    }
    template <class Clock, class Duration, class Predicate>
    bool wait_until(std::unique_lock<mutex> &lock, const std::chrono::time_point<Clock, Duration> &deadline,
                    Predicate pred)
    {
        return wait_until_wide<Clock>(lock, detail::wide(deadline.time_since_epoch()), pred);
    }

    // Measured on std::chrono::steady_clock from the call.
    template <class Rep, class Period>
    std::cv_status wait_for(std::unique_lock<mutex> &lock, const std::chrono::duration<Rep, Period> &d)
    {
        return wait_until_wide<std::chrono::steady_clock>(lock, steady_deadline(d));
    }
    template <class Rep, class Period, class Predicate>
    bool wait_for(std::unique_lock<mutex> &lock, const std::chrono::duration<Rep, Period> &d, Predicate pred)
    {
        return wait_until_wide<std::chrono::steady_clock>(lock, steady_deadline(d), pred);
    }

    kiv_cond *native_handle() noexcept { return &cond_; }

private:
    template <class Rep, class Period>
    static detail::wide_ns steady_deadline(const std::chrono::duration<Rep, Period> &d) noexcept
    {
        return detail::wide(std::chrono::steady_clock::now().time_since_epoch()) + detail::wide(d);
    }

    // Waits until Clock's time since its epoch reaches end. A deadline that
    // is not a number counts as past.
    template <class Clock>
    std::cv_status wait_until_wide(std::unique_lock<mutex> &lock, detail::wide_ns end)
    {
        for (;;) {
            const detail::wide_ns left = end - detail::wide(Clock::now().time_since_epoch());
            if (!(left.count() > 0))
                return std::cv_status::timeout;
            const int32_t code =
                kiv_cond_timedwait(&cond_, lock.mutex()->native_handle(), detail::wait_step_ns(left.count()));
            if (code == 0)
                return std::cv_status::no_timeout;
            // KIV_EBUSY: a step ran out; the deadline decides whether the
            // wait goes on.
        }
    }
    template <class Clock, class Predicate>
    bool wait_until_wide(std::unique_lock<mutex> &lock, detail::wide_ns end, Predicate &pred)
    {
        while (!pred())
            if (wait_until_wide<Clock>(lock, end) == std::cv_status::timeout)
                return pred();
        return true;
    }

    kiv_cond cond_;
};

// The id of a thread: kiv_thread_self()'s value, wrapped so that it
// compares, hashes and prints as std::thread::id does. The default id names
// no thread. Ids of threads that exist at the same time differ; an ended
// thread's id may be reused.
class thread_id {
public:
    constexpr thread_id() noexcept = default;
    constexpr explicit thread_id(kiv_thread native) noexcept : id_(native) {}
    constexpr kiv_thread native_handle() const noexcept { return id_; }

    friend constexpr bool operator==(thread_id a, thread_id b) noexcept { return a.id_ == b.id_; }
    friend constexpr bool operator!=(thread_id a, thread_id b) noexcept { return a.id_ != b.id_; }
    friend constexpr bool operator<(thread_id a, thread_id b) noexcept { return a.id_ < b.id_; }
    friend constexpr bool operator>(thread_id a, thread_id b) noexcept { return a.id_ > b.id_; }
    friend constexpr bool operator<=(thread_id a, thread_id b) noexcept { return a.id_ <= b.id_; }
    friend constexpr bool operator>=(thread_id a, thread_id b) noexcept { return a.id_ >= b.id_; }
    template <class Char, class Traits>
    friend std::basic_ostream<Char, Traits> &operator<<(std::basic_ostream<Char, Traits> &out, thread_id id)
    {
        return out << id.id_;
    }

private:
    kiv_thread id_ = 0;
};

namespace this_thread {
inline thread_id get_id() noexcept { return thread_id(kiv_thread_self()); }
} // namespace this_thread

namespace detail {

// What a kiv::thread and its running thread share: the end flag under a
// lock, and (in thread_state) the callable and its result. The flag is set
// when the callable has returned and every kiv::thread_local_ptr value of
// the thread has been destroyed; a join waits for it, so the result is
// there whether the thread ended long before the join or not. Two
// references, the object's and the thread's; the last one frees the block.
class thread_base {
public:
    thread_base()
    {
        kiv_mutex_init(&lock_);
        const int32_t code = kiv_cond_init(&ended_);
        if (code != 0) {
            kiv_mutex_destroy(&lock_);
            throw_code(code);
        }
    }
    virtual ~thread_base()
    {
        kiv_cond_destroy(&ended_);
        kiv_mutex_destroy(&lock_);
    }
    thread_base(const thread_base &) = delete;
    thread_base &operator=(const thread_base &) = delete;

    virtual void run() noexcept = 0;

    void release() noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

    // Blocks until the thread has ended, as the flag tells.
    void wait_end() noexcept
    {
        kiv_mutex_lock(&lock_);
        while (!ended_flag_)
            kiv_cond_wait(&ended_, &lock_);
        kiv_mutex_unlock(&lock_);
    }

    // The state of the kiv::thread running on the calling thread, or null
    // (another thread, or one whose first key store failed).
    static thread_base *current() noexcept { return static_cast<thread_base *>(kiv_key_get(self_key())); }

    // On the thread itself: a thread_local_ptr value came or went.
    void local_made() noexcept { ++locals_; }
    void local_gone() noexcept
    {
        if (--locals_ == 0 && returned_)
            end();
    }

    static void *KIV_CALL entry(void *arg) noexcept
    {
        thread_base *self = static_cast<thread_base *>(arg);
        kiv_key_set(self_key(), self);
        self->run();
        self->returned_ = true;
        // With thread_local_ptr values left, the pass of key destructors
        // that follows destroys them, and the last one ends the thread.
        if (self->locals_ == 0)
            self->end();
        return nullptr;
    }

    // The key whose value on each thread a kiv::thread started is its state:
    // a self-join is found by that identity, never by the id, which an
    // ended thread hands on. Made once; never deleted.
    static kiv_key self_key()
    {
        static const kiv_key key = [] {
            kiv_key k = 0;
            const int32_t code = kiv_key_create(&k, nullptr);
            if (code != 0)
                throw_code(code);
            return k;
        }();
        return key;
    }

private:
    void end() noexcept
    {
        kiv_mutex_lock(&lock_);
        ended_flag_ = true;
        kiv_cond_broadcast(&ended_);
        kiv_mutex_unlock(&lock_);
        release(); // the thread's reference
    }

    kiv_mutex lock_;
    kiv_cond ended_;
    bool ended_flag_ = false;
    std::atomic<int> refs_{1};
    // Touched only by the thread itself.
    int locals_ = 0;
    bool returned_ = false;
};

template <class R>
class thread_state : public thread_base {
public:
    std::optional<std::conditional_t<std::is_void_v<R>, char, R>> result;
};

template <class R, class F, class... Args>
class thread_call final : public thread_state<R> {
public:
    template <class G, class... A>
    explicit thread_call(G &&f, A &&...args) : call_(std::forward<G>(f), std::forward<A>(args)...)
    {
    }
    void run() noexcept override
    {
        no_throw([this] {
            if constexpr (std::is_void_v<R>) {
                std::apply([](auto &f, auto &...a) { std::invoke(std::move(f), std::move(a)...); }, call_);
                this->result.emplace('\0');
            } else {
                this->result.emplace(std::apply(
                    [](auto &f, auto &...a) -> R { return std::invoke(std::move(f), std::move(a)...); },
                    call_));
            }
        });
    }

private:
    std::tuple<F, Args...> call_;
};

} // namespace detail

// A thread running a callable with arguments (decayed copies, as
// std::thread makes), whose join() returns the callable's result. The
// result is kept in the object's own state: a thread that ended before the
// join began still hands it over. join() returns once the callable has
// returned and the thread's kiv::thread_local_ptr values are destroyed.
// The destructor joins (as std::jthread does) when nobody did; destroyed
// on its own thread, it detaches instead (it cannot wait for itself).
template <class R = void>
class thread {
    static_assert(!std::is_reference_v<R>,
                  "kiv::thread<R>: a thread's result is returned by value; R must not be a reference");
    static_assert(std::is_void_v<R> || std::is_move_constructible_v<R>,
                  "kiv::thread<R>: R must be void or move-constructible");

public:
    using id = thread_id;
    using result_type = R;

    thread() noexcept = default;

    template <class F, class... Args,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, thread>>>
    explicit thread(F &&f, Args &&...args)
    {
        static_assert(std::is_invocable_v<std::decay_t<F>, std::decay_t<Args>...>,
                      "kiv::thread: the callable cannot be called with (decayed copies of) these arguments");
        using call = detail::thread_call<R, std::decay_t<F>, std::decay_t<Args>...>;
        static_assert(std::is_convertible_v<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>, R> ||
                          std::is_void_v<R>,
                      "kiv::thread<R>: the callable's result must convert to R");
        detail::thread_base::self_key(); // made before any thread needs it
        std::unique_ptr<call> state(new call(std::forward<F>(f), std::forward<Args>(args)...));
        state->retain(); // the running thread's reference
        kiv_thread native = 0;
        const int32_t code = kiv_thread_create(&native, &detail::thread_base::entry, state.get());
        if (code != 0) {
            state->release(); // the thread's, never taken
            detail::throw_code(code);
        }
        id_ = id(native);
        state_ = state.release();
    }

    thread(thread &&other) noexcept
        : state_(std::exchange(other.state_, nullptr)), id_(std::exchange(other.id_, id()))
    {
    }
    thread &operator=(thread &&other) noexcept
    {
        if (this != &other) {
            finish();
            state_ = std::exchange(other.state_, nullptr);
            id_ = std::exchange(other.id_, id());
        }
        return *this;
    }
    ~thread() { finish(); }

    bool joinable() const noexcept { return state_ != nullptr; }
    id get_id() const noexcept { return id_; }

    // Waits for the thread's end and returns the callable's result. Through
    // the error hook and std::system_error: KIV_EINVAL when not joinable,
    // KIV_EDEADLK when called by the thread itself.
    R join()
    {
        if (state_ == nullptr)
            detail::fail(KIV_EINVAL);
        if (on_own_thread())
            detail::fail(KIV_EDEADLK);
        state_->wait_end();
        detail::thread_state<R> *state = std::exchange(state_, nullptr);
        id_ = id();
        if constexpr (std::is_void_v<R>) {
            state->release();
        } else {
            R result = std::move(*state->result);
            state->release();
            return result;
        }
    }

    // Lets the thread run on its own; its result is dropped when it ends.
    void detach()
    {
        if (state_ == nullptr)
            detail::fail(KIV_EINVAL);
        std::exchange(state_, nullptr)->release();
        id_ = id();
    }

    void swap(thread &other) noexcept
    {
        std::swap(state_, other.state_);
        std::swap(id_, other.id_);
    }
    friend void swap(thread &a, thread &b) noexcept { a.swap(b); }

private:
    bool on_own_thread() const noexcept { return detail::thread_base::current() == state_; }

    void finish() noexcept
    {
        if (state_ == nullptr)
            return;
        if (!on_own_thread())
            state_->wait_end(); // on its own thread it cannot: detached
        std::exchange(state_, nullptr)->release();
        id_ = id();
    }

    detail::thread_state<R> *state_ = nullptr;
    id id_;
};

template <class F, class... Args>
thread(F &&, Args &&...) -> thread<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

namespace detail {

// What a thread_local_ptr shares with its values on every thread: the count
// of values alive, under a lock, and a reference per value. The pointer's
// destructor waits until no other thread holds a value, so its key is never
// deleted before the destructor pass of a thread still holding one (the C
// library destroys no value of a deleted key).
class local_block {
public:
    local_block()
    {
        kiv_mutex_init(&lock_);
        const int32_t code = kiv_cond_init(&none_);
        if (code != 0) {
            kiv_mutex_destroy(&lock_);
            throw_code(code);
        }
    }
    local_block(const local_block &) = delete;
    local_block &operator=(const local_block &) = delete;

    void value_made() noexcept
    {
        refs_.fetch_add(1, std::memory_order_relaxed);
        kiv_mutex_lock(&lock_);
        ++values_;
        kiv_mutex_unlock(&lock_);
    }
    void value_gone() noexcept
    {
        kiv_mutex_lock(&lock_);
        if (--values_ == 0)
            kiv_cond_broadcast(&none_);
        kiv_mutex_unlock(&lock_);
        release();
    }
    // Blocks until every value is gone.
    void wait_none() noexcept
    {
        kiv_mutex_lock(&lock_);
        while (values_ != 0)
            kiv_cond_wait(&none_, &lock_);
        kiv_mutex_unlock(&lock_);
    }
    void release() noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

private:
    ~local_block()
    {
        kiv_cond_destroy(&none_);
        kiv_mutex_destroy(&lock_);
    }

    kiv_mutex lock_;
    kiv_cond none_;
    int values_ = 0;
    std::atomic<int> refs_{1}; // the pointer's, and one per value
};

} // namespace detail

// One pointer per thread under a kiv key, owned by that thread: when the
// thread ends its value is deleted there, before a join of it returns. The
// destructor deletes the calling thread's value, waits until every other
// thread holding a value has reset it or ended, and gives the key back.
template <class T>
class thread_local_ptr {
    // The slot under the key: the value, and whose it is.
    struct node {
        T *value;
        detail::local_block *block;
        detail::thread_base *thread; // the kiv::thread it belongs to, or null
    };

    static void KIV_CALL destroy(void *slot) noexcept
    {
        node *n = static_cast<node *>(slot);
        detail::no_throw([n] { delete n->value; });
        drop(n);
    }
    static void drop(node *n) noexcept
    {
        detail::local_block *block = n->block;
        detail::thread_base *thread = n->thread;
        delete n;
        block->value_gone();
        if (thread != nullptr)
            thread->local_gone();
    }

public:
    thread_local_ptr() : block_(new detail::local_block)
    {
        const int32_t code = kiv_key_create(&key_, &destroy);
        if (code != 0) {
            block_->release();
            detail::throw_code(code);
        }
    }
    thread_local_ptr(const thread_local_ptr &) = delete;
    thread_local_ptr &operator=(const thread_local_ptr &) = delete;
    ~thread_local_ptr()
    {
        if (node *n = slot()) {
            kiv_key_set(key_, nullptr);
            delete n->value;
            drop(n);
        }
        block_->wait_none();
        kiv_key_delete(key_);
        block_->release();
    }

    // The calling thread's value; null until set.
    T *get() const noexcept
    {
        node *n = slot();
        return n != nullptr ? n->value : nullptr;
    }
    T *operator->() const noexcept { return get(); }
    T &operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

    // Makes value the calling thread's and deletes the one it replaces.
    // When the key refuses the value (or there is no memory for its slot),
    // value is deleted and std::system_error (std::bad_alloc) thrown.
    void reset(T *value = nullptr)
    {
        node *n = slot();
        if (n == nullptr) {
            if (value == nullptr)
                return;
            std::unique_ptr<T> owned(value);
            n = new node{nullptr, block_, detail::thread_base::current()};
            const int32_t code = kiv_key_set(key_, n);
            if (code != 0) {
                delete n;
                detail::throw_code(code);
            }
            n->value = owned.release();
            block_->value_made();
            if (n->thread != nullptr)
                n->thread->local_made();
            return;
        }
        T *old = std::exchange(n->value, value);
        if (value == nullptr) {
            kiv_key_set(key_, nullptr);
            drop(n);
        }
        if (old != value)
            delete old;
    }
    // Hands the calling thread's value to the caller and clears it.
    T *release() noexcept
    {
        node *n = slot();
        if (n == nullptr)
            return nullptr;
        T *value = n->value;
        kiv_key_set(key_, nullptr);
        drop(n);
        return value;
    }

    // The key; its values are the layer's slots, not T pointers.
    kiv_key native_handle() const noexcept { return key_; }

private:
    node *slot() const noexcept { return static_cast<node *>(kiv_key_get(key_)); }

    detail::local_block *block_;
    kiv_key key_ = 0;
};

namespace detail {
class once_gate;
} // namespace detail

// One-time initialisation, as std::call_once: call_once runs f(args...)
// once per flag, however many threads call, and no caller returns before a
// call of it has returned. Callers that find it running block until it
// ends. When f throws, the exception reaches its caller, the flag is not
// done, and one of the waiting (or later) callers runs its own f. A
// kiv::once_flag is constant-initialised.
class once_flag {
public:
    constexpr once_flag() noexcept = default;
    once_flag(const once_flag &) = delete;
    once_flag &operator=(const once_flag &) = delete;

private:
    template <class F, class... Args>
    friend void call_once(once_flag &flag, F &&f, Args &&...args);
    friend class detail::once_gate;
    enum : int { idle, running, done };
    std::atomic<int> state_{idle};
};

namespace detail {

// Where callers of every flag wait for a call in progress: one lock and one
// condition variable for the process, made at the first wait that needs
// them and never destroyed (a flag may be used until the process ends).
class once_gate {
public:
    // Blocks until flag is done (false) or this caller is to run it (true).
    static bool enter(once_flag &flag)
    {
        gate &g = get();
        kiv_mutex_lock(&g.lock);
        for (;;) {
            const int state = flag.state_.load(std::memory_order_acquire);
            if (state == once_flag::done) {
                kiv_mutex_unlock(&g.lock);
                return false;
            }
            if (state == once_flag::idle)
                break;
            kiv_cond_wait(&g.changed, &g.lock);
        }
        flag.state_.store(once_flag::running, std::memory_order_relaxed);
        kiv_mutex_unlock(&g.lock);
        return true;
    }
    // The call returned (done), or threw (idle again).
    static void leave(once_flag &flag, int state) noexcept
    {
        gate &g = get();
        kiv_mutex_lock(&g.lock);
        flag.state_.store(state, std::memory_order_release);
        kiv_cond_broadcast(&g.changed);
        kiv_mutex_unlock(&g.lock);
    }
    static bool is_done(const once_flag &flag) noexcept
    {
        return flag.state_.load(std::memory_order_acquire) == once_flag::done;
    }
    static constexpr int done_state = once_flag::done;
    static constexpr int idle_state = once_flag::idle;

private:
    struct gate {
        kiv_mutex lock;
        kiv_cond changed;
        gate()
        {
            kiv_mutex_init(&lock);
            const int32_t code = kiv_cond_init(&changed);
            if (code != 0) {
                kiv_mutex_destroy(&lock);
                throw_code(code);
            }
        }
    };
    static gate &get()
    {
        static gate *const the_gate = new gate;
        return *the_gate;
    }
};

} // namespace detail

template <class F, class... Args>
void call_once(once_flag &flag, F &&f, Args &&...args)
{
    using gate = detail::once_gate;
    if (gate::is_done(flag) || !gate::enter(flag))
        return;
    // Hands the flag back as not done when f throws.
    struct undo {
        once_flag *flag;
        ~undo()
        {
            if (flag != nullptr)
                gate::leave(*flag, gate::idle_state);
        }
    } on_throw{&flag};
    std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
    on_throw.flag = nullptr;
    gate::leave(flag, gate::done_state);
}

} // namespace kiv

namespace std {
// Thread ids hash as std::thread::id does.
template <>
struct hash<kiv::thread_id> {
    size_t operator()(kiv::thread_id id) const noexcept { return hash<kiv_thread>{}(id.native_handle()); }
};
} // namespace std

#endif // C++17
#endif // KIV_HPP
