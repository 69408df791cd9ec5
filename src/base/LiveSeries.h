// Live measurement data that crosses from a measurement thread to the interface thread.
//
// An engine appends to a LiveSeries while it measures and emits snapshots of it. A
// snapshot (Series) is a shared pointer to the series' storage plus the length at the
// moment it was taken: taking one costs O(1) whatever the number of points, and what it
// shows never changes afterwards, because the storage never moves or rewrites an element
// once written. The storage is a fixed directory of doubling segments, so appending never
// reallocates anything a reader may be looking at.
//
// A snapshot must reach another thread through a synchronising hand-over (a queued Qt
// signal, a mutex, a thread join); elements written before the snapshot was taken are
// then visible to the reader.
#pragma once

#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace sunvexa {

namespace detail {

// Index of the highest set bit of q (q > 0), by shifting: the fallback for compilers with
// no instruction for it, and the reference the faster forms are tested against.
constexpr unsigned highestBitPortable(unsigned long long q) {
    unsigned bit = 0;
    while (q >>= 1) ++bit;
    return bit;
}

// Index of the highest set bit of q (q > 0).
inline unsigned highestBit(unsigned long long q) {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long bit = 0;
    _BitScanReverse64(&bit, q);
    return unsigned(bit);
#elif defined(__GNUC__) || defined(__clang__)
    return unsigned(63 - __builtin_clzll(q));
#else
    return highestBitPortable(q);
#endif
}

// Segment k holds kFirst << k elements, so 40 segments hold far more than any run makes.
template <typename T>
class SegmentStore {
public:
    static constexpr std::size_t kFirst = 256;
    static constexpr std::size_t kSegments = 40;

    SegmentStore() = default;
    SegmentStore(const SegmentStore&) = delete;
    SegmentStore& operator=(const SegmentStore&) = delete;
    ~SegmentStore() {
        for (auto& s : m_segments) delete[] s.load(std::memory_order_relaxed);
    }

    // Writer side (one thread).
    void push_back(const T& value) {
        const std::size_t i = m_size;
        std::size_t seg, off;
        locate(i, seg, off);
        T* segment = m_segments[seg].load(std::memory_order_relaxed);
        if (!segment) {
            segment = new T[kFirst << seg];
            m_segments[seg].store(segment, std::memory_order_release);
        }
        segment[off] = value;
        m_size = i + 1;
    }
    std::size_t writerSize() const { return m_size; }

    // Reader side: any index below the length of a snapshot.
    const T& at(std::size_t i) const {
        std::size_t seg, off;
        locate(i, seg, off);
        return m_segments[seg].load(std::memory_order_acquire)[off];
    }

private:
    static void locate(std::size_t i, std::size_t& seg, std::size_t& off) {
        // Segment k starts at kFirst * (2^k - 1).
        const unsigned long long q = i / kFirst + 1;
        seg = std::size_t(highestBit(q));
        off = i - kFirst * ((std::size_t(1) << seg) - 1);
    }

    std::array<std::atomic<T*>, kSegments> m_segments{};
    std::size_t m_size = 0;  // touched by the writer only
};

}  // namespace detail

// An immutable view of the first size() elements of a live series.
template <typename T>
class SeriesView {
public:
    SeriesView() = default;
    SeriesView(std::shared_ptr<const detail::SegmentStore<T>> store, std::size_t size)
        : m_store(std::move(store)), m_size(size) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T& operator[](std::size_t i) const { return m_store->at(i); }
    const T& back() const { return m_store->at(m_size - 1); }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        const_iterator() = default;
        const_iterator(const detail::SegmentStore<T>* s, std::size_t i) : m_s(s), m_i(i) {}
        reference operator*() const { return m_s->at(m_i); }
        pointer operator->() const { return &m_s->at(m_i); }
        reference operator[](difference_type n) const { return m_s->at(m_i + n); }
        const_iterator& operator++() {
            ++m_i;
            return *this;
        }
        const_iterator operator++(int) {
            auto t = *this;
            ++m_i;
            return t;
        }
        const_iterator& operator--() {
            --m_i;
            return *this;
        }
        const_iterator operator--(int) {
            auto t = *this;
            --m_i;
            return t;
        }
        const_iterator& operator+=(difference_type n) {
            m_i += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            m_i -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.m_i) - difference_type(b.m_i);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_i == b.m_i; }
        friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.m_i != b.m_i; }
        friend bool operator<(const const_iterator& a, const const_iterator& b) { return a.m_i < b.m_i; }
        friend bool operator>(const const_iterator& a, const const_iterator& b) { return a.m_i > b.m_i; }
        friend bool operator<=(const const_iterator& a, const const_iterator& b) { return a.m_i <= b.m_i; }
        friend bool operator>=(const const_iterator& a, const const_iterator& b) { return a.m_i >= b.m_i; }

    private:
        const detail::SegmentStore<T>* m_s = nullptr;
        std::size_t m_i = 0;
    };

    const_iterator begin() const { return const_iterator(m_store.get(), 0); }
    const_iterator end() const { return const_iterator(m_store.get(), m_size); }

    // Elements [from, size()) as a plain vector: what a plot appends since its last update.
    std::vector<T> toVector(std::size_t from = 0) const {
        std::vector<T> out;
        if (from >= m_size) return out;
        out.reserve(m_size - from);
        for (std::size_t i = from; i < m_size; ++i) out.push_back(m_store->at(i));
        return out;
    }
    QVector<T> toQVector(std::size_t from = 0) const {
        QVector<T> out;
        if (from >= m_size) return out;
        out.reserve(int(m_size - from));
        for (std::size_t i = from; i < m_size; ++i) out.push_back(m_store->at(i));
        return out;
    }

    // True when both views show the same storage (one is a prefix of the other).
    bool sharesStorageWith(const SeriesView& other) const { return m_store == other.m_store; }

    friend bool operator==(const SeriesView& a, const SeriesView& b) {
        if (a.m_size != b.m_size) return false;
        for (std::size_t i = 0; i < a.m_size; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }
    friend bool operator!=(const SeriesView& a, const SeriesView& b) { return !(a == b); }

private:
    std::shared_ptr<const detail::SegmentStore<T>> m_store;
    std::size_t m_size = 0;
};

// The writer: one thread appends and takes snapshots.
template <typename T>
class LiveSeries {
public:
    LiveSeries() : m_store(std::make_shared<detail::SegmentStore<T>>()) {}

    void append(const T& value) { m_store->push_back(value); }
    std::size_t size() const { return m_store->writerSize(); }
    bool empty() const { return size() == 0; }
    // Starts a new storage; snapshots taken before keep the old one.
    void clear() { m_store = std::make_shared<detail::SegmentStore<T>>(); }
    SeriesView<T> snapshot() const { return SeriesView<T>(m_store, m_store->writerSize()); }

private:
    std::shared_ptr<detail::SegmentStore<T>> m_store;
};

using Series = SeriesView<double>;

// Builds a finished series from plain values (tests, results read back, small fixtures).
inline Series makeSeries(const std::vector<double>& values) {
    LiveSeries<double> s;
    for (double v : values) s.append(v);
    return s.snapshot();
}

}  // namespace sunvexa

Q_DECLARE_METATYPE(sunvexa::Series)

namespace sunvexa {

// Registers Series with Qt's meta-type system (for queued signals and QVariant
// comparison); idempotent and thread-safe.
void registerLiveTypes();

}  // namespace sunvexa
