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
//    function: an exception thrown by a comparator, hasher, copy, destroy,
//    thread body or once function never crosses the C library (it would
//    leave a container half-changed); it ends the program through
//    std::terminate instead.
//  - Allocation failures throw std::bad_alloc and threading failures
//    std::system_error whose code is the kiv code (kiv::error_category()),
//    where the standard library throws. The C call has already passed the
//    code through kiv_result(), so the error hook sees it; failures found by
//    this layer itself pass through kiv_result() before the throw. Without
//    exceptions (-fno-exceptions) the throw becomes std::terminate.
//  - Records are pointers or integers no wider than a pointer, stored by
//    value in the C record slot; iterators hand them out by value.
#ifndef KIV_HPP
#define KIV_HPP

#include "kiv.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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

// Whether this translation unit is compiled with exceptions: without them
// every throw of this header is std::terminate.
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#define KIV_HPP_EXCEPTIONS 1
#else
#define KIV_HPP_EXCEPTIONS 0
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

[[noreturn]] inline void throw_out_of_range(const char *what)
{
#if KIV_HPP_EXCEPTIONS
    throw std::out_of_range(what);
#else
    (void)what;
    std::terminate();
#endif
}

// The one owner of a container's C handle: move-only, freed at the end.
// A move assignment swaps, so the moved-from side frees what was ours.
template <class H, void(KIV_CALL *Free)(H *)>
class unique_handle {
public:
    explicit unique_handle(H *handle) : handle_(handle)
    {
        if (handle_ == nullptr)
            throw_bad_alloc();
    }
    unique_handle(unique_handle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    unique_handle &operator=(unique_handle &&other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~unique_handle()
    {
        if (handle_ != nullptr)
            Free(handle_);
    }
    H *get() const noexcept { return handle_; }

private:
    H *handle_;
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

// Functors that are empty and default-constructible need no storage: the
// callbacks make a fresh one. Any other functor lives in the container's
// context block, which stays put when the container moves.
template <class F>
struct is_stateless : std::bool_constant<std::is_empty_v<F> && std::is_default_constructible_v<F>> {};

template <class F>
decltype(auto) functor(void *context) noexcept
{
    if constexpr (is_stateless<F>::value) {
        (void)context;
        return F{};
    } else {
        return *static_cast<F *>(context);
    }
}

// A block holding a copy of F, or nothing when F is stateless.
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

    functor_box(functor_box &&) noexcept = default;
    functor_box &operator=(functor_box &&other) noexcept
    {
        box_.swap(other.box_);
        return *this;
    }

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

// The sign of a comparison, from either a strict weak order returning bool
// (std::less style: two calls at most) or a three-way comparison returning
// an integer or an ordering (one call).
template <class Compare, class A, class B>
int32_t order(Compare &compare, const A &a, const B &b)
{
    using R = std::invoke_result_t<Compare &, const A &, const B &>;
    if constexpr (std::is_same_v<R, bool>) {
        if (std::invoke(compare, a, b))
            return -1;
        return std::invoke(compare, b, a) ? 1 : 0;
    } else if constexpr (std::is_same_v<R, int32_t>) {
        return std::invoke(compare, a, b);
    } else {
        const auto r = std::invoke(compare, a, b);
        return static_cast<int32_t>((r > 0) - (r < 0));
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

// The copy and destroy slots of every container, from the policy.
template <class T, class Policy>
struct slots {
    static void *KIV_CALL copy(void *, void *record) noexcept
    {
        return no_throw([record] { return to_record<T>(Policy::copy(from_record<T>(record))); });
    }
    static void KIV_CALL destroy(void *, void *record) noexcept
    {
        no_throw([record] { Policy::destroy(from_record<T>(record)); });
    }

    using copy_fn = void *(KIV_CALL *)(void *, void *);
    using destroy_fn = void(KIV_CALL *)(void *, void *);

    static constexpr copy_fn copy_slot()
    {
        if constexpr (has_copy<Policy, T>::value)
            return &copy;
        else
            return nullptr;
    }
    static constexpr destroy_fn destroy_slot()
    {
        if constexpr (has_destroy<Policy, T>::value)
            return &destroy;
        else
            return nullptr;
    }
};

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

// The container stores a copy (`new U(*record)`) of each pointer record it
// is given and deletes its copies when it discards them.
struct copied {
    template <class P>
    static P copy(P record)
    {
        return new std::remove_cv_t<std::remove_pointer_t<P>>(*record);
    }
    template <class P>
    static void destroy(P record) noexcept
    {
        delete record;
    }
};

// The default order of the ordered containers: a three-way comparison with
// operator< (std::less for pointers, so any two pointers compare).
template <class T>
struct three_way {
    int32_t operator()(const T &a, const T &b) const noexcept
    {
        const std::less<T> less;
        return static_cast<int32_t>(less(b, a) - less(a, b));
    }
};

// The default hasher: std::hash of the key folded to 32 bits.
template <class T>
struct hash {
    uint32_t operator()(const T &value) const noexcept
    {
        const std::size_t h = std::hash<T>{}(value);
        if constexpr (sizeof(std::size_t) > 4)
            return static_cast<uint32_t>(h) ^ static_cast<uint32_t>((h >> 16) >> 16);
        else
            return static_cast<uint32_t>(h);
    }
};

// kiv's byte hashes over a string's bytes, for string keys (std::string_view,
// std::string, const char *).
template <uint32_t(KIV_CALL *Function)(const void *, uint32_t)>
struct byte_hash {
    uint32_t operator()(std::string_view bytes) const noexcept
    {
        return Function(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};
using fnv_hash = byte_hash<&kiv_hash_fnv>;
using jenkins_hash = byte_hash<&kiv_hash_jenkins>;
using wang_hash = byte_hash<&kiv_hash_wang>;

// Equality of the string records the byte hashes are meant for.
struct string_equal {
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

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

    // Random access by index; reads by value. Valid until an insertion or
    // erasure moves the records after it, as an index would be.
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T;
        using pointer = void;

        iterator() = default;

        T operator*() const noexcept { return (*this)[0]; }
        T operator[](difference_type n) const noexcept
        {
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
    array(array &&other) noexcept : handle_(std::move(other.handle_)), size_(std::exchange(other.size_, 0)) {}
    array &operator=(array &&other) noexcept
    {
        swap(other);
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
        std::swap(handle_, other.handle_);
        std::swap(size_, other.size_);
    }
    friend void swap(array &a, array &b) noexcept { a.swap(b); }

    size_type size() const noexcept { return static_cast<size_type>(size_); }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept
    {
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
            detail::throw_out_of_range("kiv::array::at");
        return (*this)[index];
    }
    T front() const noexcept { return detail::from_record<T>(kiv_array_get_front(handle_.get())); }
    T back() const noexcept { return detail::from_record<T>(kiv_array_get_back(handle_.get())); }
    // Replaces the record at index (destroying the old one under an owning
    // policy, unless it is the same value).
    void set(size_type index, T value) noexcept
    {
        kiv_array_set(handle_.get(), detail::to_count(index), detail::to_record(value));
    }

    void push_back(T value)
    {
        kiv_array_insert_back(handle_.get(), detail::to_record(value));
        count_insertion();
    }
    void push_front(T value)
    {
        kiv_array_insert_front(handle_.get(), detail::to_record(value));
        count_insertion();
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
        kiv_array_insert(handle_.get(), static_cast<int32_t>(pos.index_), detail::to_record(value));
        count_insertion();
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

    iterator begin() const noexcept { return iterator(handle_.get(), 0); }
    iterator end() const noexcept { return iterator(handle_.get(), size_); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() const noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() const noexcept { return reverse_iterator(begin()); }

    // For reading: a change made through the handle is not counted in size().
    kiv_array *native_handle() const noexcept { return handle_.get(); }

private:
    void count_insertion()
    {
        if (detail::may_grow(size_) && kiv_array_size(handle_.get()) == size_)
            detail::throw_bad_alloc();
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

    static int32_t KIV_CALL compare_key(void *context, const void *key, void *record) noexcept
    {
        return no_throw([=] {
            auto &&f = functor<functors>(context);
            return order(f.first, *static_cast<const Key *>(key),
                         std::invoke(f.second, from_record<T>(record)));
        });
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
        using iterator_category = std::bidirectional_iterator_tag;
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
        for (T value : values)
            insert(value);
    }

    void swap(ordered &other) noexcept
    {
        std::swap(functors_, other.functors_);
        std::swap(handle_, other.handle_);
    }
    friend void swap(ordered &a, ordered &b) noexcept { a.swap(b); }

    size_type size() const noexcept { return static_cast<size_type>(kiv_dict_size(handle_.get())); }
    bool empty() const noexcept { return kiv_dict_empty(handle_.get()) != 0; }
    void clear() noexcept { kiv_dict_clear(handle_.get()); }

    // Adds the record after every equal one; never refuses. O(log n).
    iterator insert(T value)
    {
        kiv_dict_node *node = kiv_dict_insert(handle_.get(), to_record(value));
        if (node == nullptr)
            throw_bad_alloc();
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
    // Removes every record equal to key; returns how many.
    size_type erase(const Key &key) noexcept
    {
        size_type count = 0;
        for (auto [first, last] = equal_range(key); first != last; ++count)
            first = erase(first);
        return count;
    }

    // The first record equal to key, or end().
    iterator find(const Key &key) const noexcept { return at(kiv_dict_find_first(handle_.get(), &key)); }
    // The last record equal to key, or end().
    iterator find_last(const Key &key) const noexcept { return at(kiv_dict_find_last(handle_.get(), &key)); }
    bool contains(const Key &key) const noexcept { return kiv_dict_find_first(handle_.get(), &key) != nullptr; }
    size_type count(const Key &key) const noexcept
    {
        auto [first, last] = equal_range(key);
        return static_cast<size_type>(std::distance(first, last));
    }
    iterator lower_bound(const Key &key) const noexcept { return at(kiv_dict_lower_bound(handle_.get(), &key)); }
    iterator upper_bound(const Key &key) const noexcept { return at(kiv_dict_upper_bound(handle_.get(), &key)); }
    std::pair<iterator, iterator> equal_range(const Key &key) const noexcept
    {
        return {lower_bound(key), upper_bound(key)};
    }

    iterator begin() const noexcept { return at(kiv_dict_first(handle_.get())); }
    iterator end() const noexcept { return at(nullptr); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() const noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() const noexcept { return reverse_iterator(begin()); }

    key_compare key_comp() const { return functors_.get().first; }
    kiv_dict *native_handle() const noexcept { return handle_.get(); }

private:
    iterator at(kiv_dict_node *node) const noexcept { return iterator(handle_.get(), node); }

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

// At most one of each group of equal records; T must not be null (or 0).
template <class T, class Hash = kiv::hash<T>, class Equal = std::equal_to<T>, class Policy = borrowed>
class hash_set {
    static_assert(detail::is_record_v<T>, "records are pointers or integers no wider than a pointer");
    using slots = detail::slots<T, Policy>;
    using functors = detail::functor_pair<Hash, Equal>; // hash, equality

    static uint32_t KIV_CALL hash_key(void *context, const void *key) noexcept
    {
        return detail::no_throw([=] {
            return static_cast<uint32_t>(std::invoke(detail::functor<functors>(context).first,
                                                     *static_cast<const T *>(key)));
        });
    }
    static uint32_t KIV_CALL hash_record(void *context, void *record) noexcept
    {
        return detail::no_throw([=] {
            return static_cast<uint32_t>(std::invoke(detail::functor<functors>(context).first,
                                                     detail::from_record<T>(record)));
        });
    }
    static int32_t KIV_CALL key_equals(void *context, const void *key, void *stored) noexcept
    {
        return detail::no_throw([=] {
            return detail::truth(std::invoke(detail::functor<functors>(context).second,
                                              *static_cast<const T *>(key), detail::from_record<T>(stored)));
        });
    }
    static int32_t KIV_CALL record_equals(void *context, void *record, void *stored) noexcept
    {
        return detail::no_throw([=] {
            return detail::truth(std::invoke(detail::functor<functors>(context).second,
                                              detail::from_record<T>(record), detail::from_record<T>(stored)));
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
        using iterator_category = std::forward_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T;
        using pointer = void;

        iterator() = default;

        T operator*() const noexcept { return detail::from_record<T>(record_); }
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
        void *record_ = nullptr;
    };
    using const_iterator = iterator;

    explicit hash_set(Hash hash = Hash(), Equal equal = Equal())
        : functors_(functors{std::move(hash), std::move(equal)}),
          handle_(kiv_table_create(&ops_, functors_.context()))
    {
    }
    hash_set(hash_set &&other) noexcept
        : functors_(std::move(other.functors_)), handle_(std::move(other.handle_)),
          size_(std::exchange(other.size_, 0))
    {
    }
    hash_set &operator=(hash_set &&other) noexcept
    {
        swap(other);
        return *this;
    }
    hash_set(std::initializer_list<T> values, Hash hash = Hash(), Equal equal = Equal())
        : hash_set(std::move(hash), std::move(equal))
    {
        for (T value : values)
            insert(value);
    }

    void swap(hash_set &other) noexcept
    {
        std::swap(functors_, other.functors_);
        std::swap(handle_, other.handle_);
        std::swap(size_, other.size_);
    }
    friend void swap(hash_set &a, hash_set &b) noexcept { a.swap(b); }

    size_type size() const noexcept { return static_cast<size_type>(size_); }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept
    {
        kiv_table_clear(handle_.get());
        size_ = 0;
    }

    // Stores value. Unlike std::unordered_set, an equal stored record is
    // replaced (and destroyed under an owning policy): true when no equal
    // record was stored, false when one was replaced.
    bool insert(T value)
    {
        kiv_table_insert(handle_.get(), detail::to_record(value));
        const int32_t n = kiv_table_size(handle_.get());
        if (n != size_) {
            size_ = n;
            return true;
        }
        // Same size: either an equal record was replaced, or nothing changed
        // for want of memory.
        if (kiv_table_find(handle_.get(), &value) == nullptr)
            detail::throw_bad_alloc();
        return false;
    }
    // Removes the record equal to key; returns how many (0 or 1).
    size_type erase(const T &key) noexcept
    {
        kiv_table_erase(handle_.get(), &key);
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

    iterator find(const T &key) const noexcept { return iterator(handle_.get(), kiv_table_find(handle_.get(), &key)); }
    bool contains(const T &key) const noexcept { return kiv_table_find(handle_.get(), &key) != nullptr; }
    size_type count(const T &key) const noexcept { return contains(key) ? 1 : 0; }

    iterator begin() const noexcept { return iterator(handle_.get(), kiv_table_next(handle_.get(), nullptr)); }
    iterator end() const noexcept { return iterator(handle_.get(), nullptr); }
    iterator cbegin() const noexcept { return begin(); }
    iterator cend() const noexcept { return end(); }

    hasher hash_function() const { return functors_.get().first; }
    key_equal key_eq() const { return functors_.get().second; }
    // For reading: a change made through the handle is not counted in size().
    kiv_table *native_handle() const noexcept { return handle_.get(); }

private:
    detail::functor_box<functors> functors_; // before the handle, whose context it is
    detail::unique_handle<kiv_table, &kiv_table_free> handle_;
    int32_t size_ = 0; // kiv_table_size(handle_), kept here
};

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
    priority_queue(priority_queue &&other) noexcept
        : compare_(std::move(other.compare_)), handle_(std::move(other.handle_)),
          size_(std::exchange(other.size_, 0))
    {
    }
    priority_queue &operator=(priority_queue &&other) noexcept
    {
        swap(other);
        return *this;
    }

    void swap(priority_queue &other) noexcept
    {
        std::swap(compare_, other.compare_);
        std::swap(handle_, other.handle_);
        std::swap(size_, other.size_);
    }
    friend void swap(priority_queue &a, priority_queue &b) noexcept { a.swap(b); }

    size_type size() const noexcept { return static_cast<size_type>(size_); }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept
    {
        kiv_heap_clear(handle_.get());
        size_ = 0;
    }

    // O(log n).
    void push(T value)
    {
        kiv_heap_insert(handle_.get(), detail::to_record(value));
        if (detail::may_grow(size_) && kiv_heap_size(handle_.get()) == size_)
            detail::throw_bad_alloc();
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
    T replace_top(T value) noexcept
    {
        return detail::from_record<T>(kiv_heap_shift(handle_.get(), detail::to_record(value)));
    }

    value_compare value_comp() const { return compare_.get(); }
    // For reading: a change made through the handle is not counted in size().
    kiv_heap *native_handle() const noexcept { return handle_.get(); }

private:
    detail::functor_box<Compare> compare_; // before the handle, whose context it is
    detail::unique_handle<kiv_heap, &kiv_heap_free> handle_;
    int32_t size_ = 0; // kiv_heap_size(handle_), kept here
};

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// A recursive mutex: Lockable, so std::lock_guard, std::unique_lock,
// std::scoped_lock and std::condition_variable_any take it.
class mutex {
public:
    mutex() noexcept { kiv_mutex_init(&mutex_); }
    mutex(const mutex &) = delete;
    mutex &operator=(const mutex &) = delete;
    ~mutex() { kiv_mutex_destroy(&mutex_); }

    void lock() noexcept { kiv_mutex_lock(&mutex_); }
    bool try_lock() noexcept { return kiv_mutex_trylock(&mutex_) == 0; }
    void unlock() noexcept { kiv_mutex_unlock(&mutex_); }

    kiv_mutex *native_handle() noexcept { return &mutex_; }

private:
    kiv_mutex mutex_;
};
using recursive_mutex = mutex;

namespace detail {

// The longest finite wait of one kiv_cond_timedwait (0xFFFFFFFF is none).
inline constexpr uint32_t longest_step = 0xFFFFFFFEu;

// The next step of a wait for d > 0: d rounded up to whole milliseconds, or
// the longest step when d is longer. The comparison is made in d's own unit
// with the limit rounded down, so a coarse unit cannot overflow and a
// clamped step is never longer than d.
template <class Rep, class Period>
uint32_t wait_step(std::chrono::duration<Rep, Period> d) noexcept
{
    using namespace std::chrono;
    using D = duration<Rep, Period>;
    if (d > duration_cast<D>(milliseconds(longest_step)))
        return longest_step;
    const milliseconds ms = duration_cast<milliseconds>(d);
    return static_cast<uint32_t>(ms.count()) + (ms < d ? 1u : 0u);
}

} // namespace detail

// A condition variable for std::unique_lock<kiv::mutex>, with the mutex held
// once by the waiting thread (a wait releases one level of it). Waits may
// return spuriously; the forms with a predicate re-test it. Timed waits
// never end before their time: durations are rounded up to milliseconds and
// waits longer than one C call can take are made in steps.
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
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline)
                return std::cv_status::timeout;
            const int32_t code =
                kiv_cond_timedwait(&cond_, lock.mutex()->native_handle(), detail::wait_step(deadline - now));
            if (code == 0)
                return std::cv_status::no_timeout;
            // KIV_EBUSY: a step ran out; the deadline decides whether the
            // wait goes on.
        }
    }
    template <class Clock, class Duration, class Predicate>
    bool wait_until(std::unique_lock<mutex> &lock, const std::chrono::time_point<Clock, Duration> &deadline,
                    Predicate pred)
    {
        while (!pred())
            if (wait_until(lock, deadline) == std::cv_status::timeout)
                return pred();
        return true;
    }

    // Measured on std::chrono::steady_clock from the call.
    template <class Rep, class Period>
    std::cv_status wait_for(std::unique_lock<mutex> &lock, const std::chrono::duration<Rep, Period> &d)
    {
        return wait_until(lock, steady_deadline(d));
    }
    template <class Rep, class Period, class Predicate>
    bool wait_for(std::unique_lock<mutex> &lock, const std::chrono::duration<Rep, Period> &d, Predicate pred)
    {
        return wait_until(lock, steady_deadline(d), std::move(pred));
    }

    kiv_cond *native_handle() noexcept { return &cond_; }

private:
    // now + d, rounded up to the clock's tick, at most half the clock's
    // range ahead (some centuries): a wait_for(duration::max()) waits
    // without overflowing.
    template <class Rep, class Period>
    static std::chrono::steady_clock::time_point steady_deadline(const std::chrono::duration<Rep, Period> &d)
    {
        using namespace std::chrono;
        using D = duration<Rep, Period>;
        using tick = steady_clock::duration;
        const auto now = steady_clock::now();
        if (d <= D::zero())
            return now;
        constexpr tick far = tick::max() / 2;
        if (d > duration_cast<D>(far))
            return now + far;
        tick t = duration_cast<tick>(d);
        if (t < d)
            ++t;
        return now + t;
    }

    kiv_cond cond_;
};

namespace detail {

// What a kiv::thread and its running thread share: the callable, its
// result, and the end flag under a lock. The thread sets the flag when the
// callable has returned; a join waits for the flag, so the result is there
// whether the thread ended long before the join or not. Two references:
// the object's and the thread's; the last one frees the block.
template <class R>
class thread_state {
public:
    thread_state()
    {
        kiv_mutex_init(&lock_);
        const int32_t code = kiv_cond_init(&ended_);
        if (code != 0) {
            kiv_mutex_destroy(&lock_);
            throw_code(code);
        }
    }
    virtual ~thread_state()
    {
        kiv_cond_destroy(&ended_);
        kiv_mutex_destroy(&lock_);
    }
    thread_state(const thread_state &) = delete;
    thread_state &operator=(const thread_state &) = delete;

    virtual void run() noexcept = 0;

    void release() noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

    // Blocks until the callable has returned.
    void wait_end() noexcept
    {
        kiv_mutex_lock(&lock_);
        while (!ended_flag_)
            kiv_cond_wait(&ended_, &lock_);
        kiv_mutex_unlock(&lock_);
    }

    static void *KIV_CALL entry(void *arg) noexcept
    {
        thread_state *self = static_cast<thread_state *>(arg);
        self->run();
        kiv_mutex_lock(&self->lock_);
        self->ended_flag_ = true;
        kiv_cond_broadcast(&self->ended_);
        kiv_mutex_unlock(&self->lock_);
        self->release();
        return nullptr;
    }

    std::optional<std::conditional_t<std::is_void_v<R>, char, R>> result;

private:
    kiv_mutex lock_;
    kiv_cond ended_;
    bool ended_flag_ = false;
    std::atomic<int> refs_{1};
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
// join began still hands it over. The destructor joins (as std::jthread
// does) when nobody did. join() returns once the callable has returned;
// what the library does at the thread's end (the destructors of its
// thread-local keys) may still be running then.
template <class R = void>
class thread {
public:
    using id = kiv_thread;
    using result_type = R;

    thread() noexcept = default;

    template <class F, class... Args,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, thread>>>
    explicit thread(F &&f, Args &&...args)
    {
        using call = detail::thread_call<R, std::decay_t<F>, std::decay_t<Args>...>;
        static_assert(std::is_convertible_v<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>, R> ||
                          std::is_void_v<R>,
                      "the callable's result must convert to the thread's result type");
        std::unique_ptr<call> state(new call(std::forward<F>(f), std::forward<Args>(args)...));
        state->retain(); // the running thread's reference
        const int32_t code = kiv_thread_create(&id_, &detail::thread_state<R>::entry, state.get());
        if (code != 0) {
            state->release(); // the thread's, never taken
            detail::throw_code(code);
        }
        state_ = state.release();
    }

    thread(thread &&other) noexcept
        : state_(std::exchange(other.state_, nullptr)), id_(std::exchange(other.id_, 0))
    {
    }
    thread &operator=(thread &&other) noexcept
    {
        if (this != &other) {
            finish();
            state_ = std::exchange(other.state_, nullptr);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~thread() { finish(); }

    bool joinable() const noexcept { return state_ != nullptr; }
    id get_id() const noexcept { return id_; }

    // Waits for the callable's end and returns its result. Through the error
    // hook and std::system_error: KIV_EINVAL when not joinable, KIV_EDEADLK
    // when called by the thread itself.
    R join()
    {
        if (state_ == nullptr)
            detail::fail(KIV_EINVAL);
        if (id_ == kiv_thread_self())
            detail::fail(KIV_EDEADLK);
        state_->wait_end();
        detail::thread_state<R> *state = std::exchange(state_, nullptr);
        id_ = 0;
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
        id_ = 0;
    }

    void swap(thread &other) noexcept
    {
        std::swap(state_, other.state_);
        std::swap(id_, other.id_);
    }

private:
    void finish() noexcept
    {
        if (state_ == nullptr)
            return;
        if (id_ == kiv_thread_self()) {
            // A thread destroying its own object cannot wait for itself.
            std::exchange(state_, nullptr)->release();
            id_ = 0;
            return;
        }
        state_->wait_end();
        std::exchange(state_, nullptr)->release();
        id_ = 0;
    }

    detail::thread_state<R> *state_ = nullptr;
    kiv_thread id_ = 0;
};

template <class F, class... Args>
thread(F &&, Args &&...) -> thread<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

// One pointer per thread under a kiv key, owned by that thread: when the
// thread ends the library deletes its value. The destructor deletes the
// calling thread's value and gives the key back; the values of threads
// still running are theirs to reset first (the library destroys no value
// when a key is deleted).
template <class T>
class thread_local_ptr {
    static void KIV_CALL destroy(void *value) noexcept
    {
        detail::no_throw([value] { delete static_cast<T *>(value); });
    }

public:
    thread_local_ptr()
    {
        const int32_t code = kiv_key_create(&key_, &destroy);
        if (code != 0)
            detail::throw_code(code);
    }
    thread_local_ptr(const thread_local_ptr &) = delete;
    thread_local_ptr &operator=(const thread_local_ptr &) = delete;
    ~thread_local_ptr()
    {
        delete get();
        kiv_key_set(key_, nullptr);
        kiv_key_delete(key_);
    }

    // The calling thread's value; null until set.
    T *get() const noexcept { return static_cast<T *>(kiv_key_get(key_)); }
    T *operator->() const noexcept { return get(); }
    T &operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

    // Makes value the calling thread's and deletes the one it replaces.
    // When the key refuses the value, value is deleted and
    // std::system_error thrown.
    void reset(T *value = nullptr)
    {
        T *old = get();
        if (old == value)
            return;
        const int32_t code = kiv_key_set(key_, value);
        if (code != 0) {
            delete value;
            detail::throw_code(code);
        }
        delete old;
    }
    // Hands the calling thread's value to the caller and clears it.
    T *release() noexcept
    {
        T *value = get();
        kiv_key_set(key_, nullptr);
        return value;
    }

    kiv_key native_handle() const noexcept { return key_; }

private:
    kiv_key key_ = 0;
};

// One-time initialisation: call_once runs f(args...) exactly once per flag,
// however many threads call, and no caller returns before it has finished.
// A flag is done only by a call that returned: f must not throw (a throw
// ends the program through std::terminate).
class once_flag {
public:
    constexpr once_flag() noexcept = default;
    once_flag(const once_flag &) = delete;
    once_flag &operator=(const once_flag &) = delete;

private:
    template <class F, class... Args>
    friend void call_once(once_flag &flag, F &&f, Args &&...args);
    kiv_once word_ = 0;
};

namespace detail {

// kiv_thread_once's function takes no argument, and it runs on the thread
// that calls: the call in progress is found through a thread-local pointer,
// saved and restored around each call so that a once function may itself
// use call_once with another flag.
struct once_call {
    void (*invoke)(void *) noexcept;
    void *data;
};

inline once_call *&current_once_call() noexcept
{
    static thread_local once_call *current = nullptr;
    return current;
}

inline void KIV_CALL run_once_call() noexcept
{
    once_call *call = current_once_call();
    call->invoke(call->data);
}

} // namespace detail

template <class F, class... Args>
void call_once(once_flag &flag, F &&f, Args &&...args)
{
    auto bound = [&]() { std::invoke(std::forward<F>(f), std::forward<Args>(args)...); };
    detail::once_call call{[](void *data) noexcept { detail::no_throw(*static_cast<decltype(bound) *>(data)); },
                           &bound};
    detail::once_call *saved = std::exchange(detail::current_once_call(), &call);
    kiv_thread_once(&flag.word_, &detail::run_once_call);
    detail::current_once_call() = saved;
}

} // namespace kiv

#endif // KIV_HPP
