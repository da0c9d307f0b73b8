#pragma once
// A pool of reusable objects handed out in shared handles: when the last handle of an object goes,
// the object returns to the pool (the most recently returned is handed out first), or is deleted
// when the pool is gone by then.

#include <deque>
#include <functional>
#include <memory>
#include <new>

namespace pv {

template <class T> class ObjectPool {
public:
    using Factory = std::function<T*()>;

    explicit ObjectPool(Factory f = [] { return new T(); })
        : factory(std::move(f)), self(std::make_shared<ObjectPool*>(this)) {}
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;
    ~ObjectPool() {
        self.reset(); // handles still out delete their objects from now on
        for (T* t : freeList)
            delete t;
    }

    class Deleter {
    public:
        explicit Deleter(const std::shared_ptr<ObjectPool*>& pool) : pool_(pool) {}
        void operator()(T* t) const {
            if (std::shared_ptr<ObjectPool*> p = pool_.lock()) {
                try {
                    (*p)->freeList.push_back(t);
                    return;
                } catch (const std::bad_alloc&) {
                }
            }
            delete t;
        }

    private:
        std::weak_ptr<ObjectPool*> pool_;
    };

    std::shared_ptr<T> acquire() {
        T* t;
        if (freeList.empty()) {
            t = factory();
        } else {
            t = freeList.back();
            freeList.pop_back();
        }
        return std::shared_ptr<T>(t, Deleter(self));
    }

    size_t freeCount() const { return freeList.size(); }

private:
    std::deque<T*> freeList;
    Factory factory;
    std::shared_ptr<ObjectPool*> self;
};

} // namespace pv
