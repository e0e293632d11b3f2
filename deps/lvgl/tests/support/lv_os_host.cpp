// Host implementation of LVGL's OS layer over std::thread, std::mutex and std::condition_variable,
// for tests and tools that run the library outside the simulated kernel. The records' fields hold
// pointers to host objects.
#include "lv_os_host.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "lvgl.h"

namespace {

struct HostThread {
    std::thread thread;
    std::string name;
};

struct HostSync {
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
};

std::atomic<int> threads_created{0};
std::atomic<int> threads_alive{0};
std::string last_thread_name;
lv_thread_prio_t last_thread_prio = LV_THREAD_PRIO_LOWEST;
size_t last_thread_stack = 0;

}  // namespace

namespace lv_os_host {
int threads_created_count() { return threads_created.load(); }
int threads_alive_count() { return threads_alive.load(); }
std::string last_name() { return last_thread_name; }
lv_thread_prio_t last_prio() { return last_thread_prio; }
size_t last_stack_size() { return last_thread_stack; }
}  // namespace lv_os_host

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* const name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data)
{
    auto* t = new HostThread;
    t->name = name;
    last_thread_name = name;
    last_thread_prio = prio;
    last_thread_stack = stack_size;
    thread->callback = callback;
    thread->user_data = user_data;
    thread->vexo_thread = reinterpret_cast<VexoThread*>(t);
    threads_created++;
    threads_alive++;
    t->thread = std::thread([callback, user_data] {
        callback(user_data);
        threads_alive--;
    });
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread)
{
    auto* t = reinterpret_cast<HostThread*>(thread->vexo_thread);
    if (t == nullptr) return LV_RESULT_INVALID;
    t->thread.join();
    delete t;
    thread->vexo_thread = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex)
{
    mutex->mutex = reinterpret_cast<VexoMutex*>(new std::mutex);
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t* mutex)
{
    reinterpret_cast<std::mutex*>(mutex->mutex)->lock();
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) { return lv_mutex_lock(mutex); }
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex)
{
    reinterpret_cast<std::mutex*>(mutex->mutex)->unlock();
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t* mutex)
{
    delete reinterpret_cast<std::mutex*>(mutex->mutex);
    mutex->mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync)
{
    sync->sync_thread = new HostSync;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync)
{
    auto* s = static_cast<HostSync*>(sync->sync_thread);
    std::unique_lock<std::mutex> lock(s->mutex);
    s->cv.wait(lock, [s] { return s->pending; });
    s->pending = false;
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync)
{
    auto* s = static_cast<HostSync*>(sync->sync_thread);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->pending = true;
    }
    s->cv.notify_one();
    return LV_RESULT_OK;
}
lv_result_t lv_thread_sync_signal_isr(lv_thread_sync_t* sync) { return lv_thread_sync_signal(sync); }
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync)
{
    delete static_cast<HostSync*>(sync->sync_thread);
    sync->sync_thread = nullptr;
    return LV_RESULT_OK;
}

}  // extern "C"
