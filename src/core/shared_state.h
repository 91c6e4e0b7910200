#pragma once
// One instance per type of the host's shared state (login lock, pinned windows, ...).
// Registering a type twice is a programming error and ends the process, so that two
// parts of the host can never silently hold different copies of the same state.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zc {

class SharedState {
public:
    // Registers a default-constructed T; a second registration of T is fatal.
    template <class T, class... A>
    T& manage(A&&... args) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = items_.try_emplace(typeid(T), nullptr);
        if (!inserted) {
            std::fprintf(stderr, "zorvchat: shared state %s registered twice\n", typeid(T).name());
            std::abort();
        }
        auto item = std::make_shared<T>(std::forward<A>(args)...);
        it->second = item;
        return *item;
    }

    // Registers T only when it is not registered yet; answers the registered instance.
    template <class T>
    T& manage_once() {
        std::lock_guard lock(mutex_);
        auto& slot = items_[typeid(T)];
        if (!slot) slot = std::make_shared<T>();
        return *std::static_pointer_cast<T>(slot);
    }

    // The registered T, or null. The instance lives as long as this registry.
    template <class T>
    T* get() const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(typeid(T));
        return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

}  // namespace zc
