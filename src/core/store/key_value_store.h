#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace korvessa {

// A write that the preferences store could not keep (file not writable,
// preferences daemon refused it).
class KeyValueStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's key-value preferences store: integers, booleans and texts
// under flat keys. Reads never throw: a missing key, or one that holds a value
// of another type (a damaged or hand-edited store), reads as nullopt so that
// the caller falls back to its default. Writes throw KeyValueStoreError.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    virtual std::optional<std::int64_t> getInt(const std::string& key) const = 0;
    virtual std::optional<bool> getBool(const std::string& key) const = 0;
    virtual std::optional<std::string> getString(const std::string& key) const = 0;
    virtual bool contains(const std::string& key) const = 0;

    virtual void setInt(const std::string& key, std::int64_t value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// A store held in memory, for tests and for runs that must leave no trace.
// It remembers every write in order so that a test can check the sequence a
// caller produced, not only the end state.
class InMemoryKeyValueStore : public KeyValueStore {
public:
    using Value = std::variant<std::int64_t, bool, std::string>;

    struct Write {
        enum class Op { set, remove };
        Op op;
        std::string key;
        bool operator==(const Write&) const = default;
    };

    std::optional<std::int64_t> getInt(const std::string& key) const override { return get<std::int64_t>(key); }
    std::optional<bool> getBool(const std::string& key) const override { return get<bool>(key); }
    std::optional<std::string> getString(const std::string& key) const override { return get<std::string>(key); }
    bool contains(const std::string& key) const override { return m_values.count(key) != 0; }

    void setInt(const std::string& key, std::int64_t value) override { set(key, value); }
    void setBool(const std::string& key, bool value) override { set(key, value); }
    void setString(const std::string& key, const std::string& value) override { set(key, value); }
    void remove(const std::string& key) override {
        m_values.erase(key);
        m_writes.push_back({Write::Op::remove, key});
    }

    // The raw stored value, whatever its type.
    std::optional<Value> raw(const std::string& key) const {
        auto it = m_values.find(key);
        if (it == m_values.end()) return std::nullopt;
        return it->second;
    }
    const std::vector<Write>& writes() const { return m_writes; }
    void clearWrites() { m_writes.clear(); }

private:
    template <class T>
    std::optional<T> get(const std::string& key) const {
        auto it = m_values.find(key);
        if (it == m_values.end()) return std::nullopt;
        if (const T* v = std::get_if<T>(&it->second)) return *v;
        return std::nullopt;
    }
    void set(const std::string& key, Value value) {
        m_values[key] = std::move(value);
        m_writes.push_back({Write::Op::set, key});
    }

    std::map<std::string, Value> m_values;
    std::vector<Write> m_writes;
};

}  // namespace korvessa
