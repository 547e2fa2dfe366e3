/*
 * Supplies the function tables an effect calls while a command runs, and the handle memory behind
 * them. Handles live in one table for the whole process, guarded by a mutex, which the suite
 * functions and the host's own new_handle, dispose_handle and handle_size share. Pixel iteration
 * splits the rows among threads and returns once all have finished. Parameter callbacks and the
 * thread count find their host through effect_ref, while injected failures ask
 * EffectHost::current(), which is set only on the thread that sent the command.
 */
#include "host/suites.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AE_EffectCBSuites.h"
#include "host/effect_host.h"

namespace lmb::host {
namespace {

// ---- handles ----

struct HandleBlock {
  void* master;  // first, so that the handle (a pointer to this member) is the block
  // The size asked for; it stays 0 for an empty handle even though a byte is allocated.
  A_u_long size;
  // Only a count: the memory does not move, and disposing does not look at it.
  int locks;
};

// Guards the map and the lock counts, not the bytes the handles lead to.
std::mutex g_handles_mutex;
// Callers must hold g_handles_mutex for as long as they use the map.
std::unordered_map<PF_Handle, HandleBlock*>& handles() {
  static std::unordered_map<PF_Handle, HandleBlock*> map;
  return map;
}

// Called with g_handles_mutex held; it cannot lock by itself, as the mutex is not recursive. The
// handle serves as a key and is not dereferenced, so null or a handle not in the table simply
// gives null.
HandleBlock* find_block(PF_Handle handle) {
  auto& map = handles();
  auto it = map.find(handle);
  return it == map.end() ? nullptr : it->second;
}

PF_Handle suite_new_handle(A_u_long size) {
  // The injected failure is tested here and not in new_handle, which the host also uses for
  // itself. On the extra threads of iterate_pixels there is no current host, so there the failure
  // does not apply.
  if (EffectHost* host = EffectHost::current(); host && host->new_handle_fails(size)) return nullptr;
  return new_handle(size);
}

void* suite_lock_handle(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  HandleBlock* block = find_block(handle);
  if (!block) return nullptr;
  // Needs the block first, because the failure is chosen by the handle's size. A failed lock
  // leaves the count as it was.
  if (EffectHost* host = EffectHost::current(); host && host->lock_handle_fails(block->size)) return nullptr;
  ++block->locks;
  return block->master;
}

void suite_unlock_handle(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  // An unlock too many is ignored, so the count does not go below 0.
  if (HandleBlock* block = find_block(handle); block && block->locks > 0) --block->locks;
}

void suite_dispose_handle(PF_Handle handle) { dispose_handle(handle); }

A_u_long suite_get_handle_size(PF_Handle handle) { return handle_size(handle); }

// ---- ANSI ----

A_long ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

A_char* ansi_strcpy(A_char* dest, const A_char* src) { return std::strcpy(dest, src); }

// ---- pixel iteration ----

template <class Pixel, class Fn>
PF_Err iterate_pixels(PF_InData* in_data, PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn pix_fn,
                      PF_EffectWorld* dst) {
  // A destination without data is accepted if it has no area; it then ends below as nothing to do.
  if (!dst || !pix_fn || (dst->data == nullptr && dst->width > 0 && dst->height > 0))
    return PF_Err_BAD_CALLBACK_PARAM;
  PF_Rect rect{0, 0, dst->width, dst->height};
  if (area) {
    // The area is cut to the destination, so no pixel outside it is touched: columns -5 to 100 on
    // a frame 64 wide become 0 to 64.
    rect.left = std::max(area->left, A_long(0));
    rect.top = std::max(area->top, A_long(0));
    rect.right = std::min(area->right, dst->width);
    rect.bottom = std::min(area->bottom, dst->height);
  }
  // Past this point there is at least one row, hence at least one worker, and left < right, which
  // the clamp further down relies on.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return PF_Err_NONE;

  unsigned threads = 1;
  if (in_data && in_data->effect_ref) threads = reinterpret_cast<EffectHost*>(in_data->effect_ref)->threads();
  const A_long rows = rect.bottom - rect.top;
  // No more workers than rows, so that each has a chunk to start on.
  const unsigned workers = unsigned(std::min<A_long>(A_long(std::max(threads, 1u)), rows));

  // Rows are handed out in small chunks, each worker taking the next free one: a worker
  // slowed by anything else on its core (the command's file I/O, another process) then
  // does less, instead of the whole frame waiting for its fixed share. Worker k starts
  // on chunk k, so every worker asked for takes part.
  const A_long chunk_rows = std::max<A_long>(1, rows / A_long(workers * 32));
  // Rounded up, so the last chunk may be short. 1082 rows for 8 workers give chunks of 1082 / 256
  // = 4 rows, 271 in all, the last one with rows 1080 and 1081.
  const A_long chunks = (rows + chunk_rows - 1) / chunk_rows;
  // Chunks 0 to workers - 1 are the starting chunks, so the shared counter begins just after them.
  std::atomic<A_long> next_chunk{A_long(workers)};
  // Only a signal to stop early, hence the relaxed order; the error itself is passed through
  // `results` and read after the joins.
  std::atomic<bool> failed{false};
  // Each worker works from its own copies of the frame description and writes its result
  // to its own cache line: shared lines written during the loop cost more than the mapping.
  struct alignas(64) Result {
    PF_Err err = PF_Err_NONE;
  };
  // Full size from the start, because each thread holds a pointer to its element.
  std::vector<Result> results(workers);
  // Runs on several threads at once with the same refcon, so pix_fn must allow for concurrent
  // calls and must not count on rows arriving in order.
  auto run = [rect, rows, chunk_rows, chunks, &next_chunk, &failed, src, dst, refcon, pix_fn](unsigned k,
                                                                                            Result* result) {
    auto* const dst_data = static_cast<uint8_t*>(dst->data);
    const std::size_t dst_rowbytes = std::size_t(dst->rowbytes);
    auto* const src_data = src ? static_cast<uint8_t*>(src->data) : nullptr;
    const std::size_t src_rowbytes = src ? std::size_t(src->rowbytes) : 0;
    const A_long src_width = src ? src->width : 0, src_height = src ? src->height : 0;
    const A_long left = rect.left, right = rect.right;
    // Pixels outside the source read as blank.
    const A_long covered = std::clamp(src_width, left, right);
    // `failed` is looked at between chunks, so after an error the other workers still finish the
    // chunk they are on and the output is left partly written.
    for (A_long chunk = A_long(k); chunk < chunks && !failed.load(std::memory_order_relaxed);
         chunk = next_chunk.fetch_add(1, std::memory_order_relaxed)) {
      const A_long first = rect.top + chunk * chunk_rows;
      const A_long last = rect.top + std::min(rows, (chunk + 1) * chunk_rows);
      for (A_long y = first; y < last; ++y) {
        auto* out_row = reinterpret_cast<Pixel*>(dst_data + std::size_t(y) * dst_rowbytes);
        const bool src_row = src_data && y < src_height;
        auto* in_row = src_row ? reinterpret_cast<Pixel*>(src_data + std::size_t(y) * src_rowbytes) : nullptr;
        // Up to `end` the source is read, from there to `right` blank pixels. For columns 10 to 64
        // and a source 50 wide, 10 to 49 come from the source and 50 to 63 are blank; a source 5
        // wide is clamped to 10, so the whole row is blank.
        const A_long end = src_row ? covered : left;
        A_long x = left;
        PF_Err err = PF_Err_NONE;
        for (; x < end && !err; ++x) err = pix_fn(refcon, x, y, in_row + x, out_row + x);
        for (; x < right && !err; ++x) {
          // Made anew for each pixel, so nothing a call leaves in it reaches the next.
          Pixel blank{};
          err = pix_fn(refcon, x, y, &blank, out_row + x);
        }
        if (err) {
          result->err = err;
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (unsigned k = 1; k < workers; ++k) pool.emplace_back(run, k, &results[k]);
  // The calling thread is worker 0: with one worker no thread is started, and this one still has
  // its current host.
  run(0, &results[0]);
  // All threads must end before returning, since they use the counter, the flag and the results on
  // this stack frame.
  for (auto& t : pool) t.join();
  // If several workers failed, the lowest-numbered one decides the error, which need not be the
  // topmost failing row.
  for (const Result& r : results)
    if (r.err) return r.err;
  return PF_Err_NONE;
}

// The two unnamed arguments are ignored: no progress is reported.
PF_Err iterate8(PF_InData* in_data, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst) {
  return iterate_pixels<PF_Pixel>(in_data, src, area, refcon, pix_fn, dst);
}

PF_Err iterate16(PF_InData* in_data, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                 PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst) {
  return iterate_pixels<PF_Pixel16>(in_data, src, area, refcon, pix_fn, dst);
}

// ---- parameters ----

EffectHost* host_of(PF_ProgPtr effect_ref) { return reinterpret_cast<EffectHost*>(effect_ref); }

PF_Err update_param_ui(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
  if (!effect_ref) return PF_Err_BAD_CALLBACK_PARAM;
  return host_of(effect_ref)->update_param_ui(index, def);
}

PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
  if (!effect_ref) return PF_Err_BAD_CALLBACK_PARAM;
  return host_of(effect_ref)->add_param(index, def);
}

PF_Err checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long, A_u_long,
                      PF_ParamDef* param) {
  if (!effect_ref) return PF_Err_BAD_CALLBACK_PARAM;
  return host_of(effect_ref)->checkout_param(index, param, what_time);
}

PF_Err checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  if (!effect_ref) return PF_Err_BAD_CALLBACK_PARAM;
  return host_of(effect_ref)->checkin_param(param);
}

// ---- directory ----

const PF_ANSICallbacksSuite1 g_ansi_suite{ansi_sprintf, ansi_strcpy};
const PF_HandleSuite2 g_handle_suite{suite_new_handle, suite_lock_handle, suite_unlock_handle, suite_dispose_handle,
                                     suite_get_handle_size};
const PF_Iterate8Suite1 g_iterate8_suite{iterate8};
const PF_iterate16Suite1 g_iterate16_suite{iterate16};
const PF_ParamUtilsSuite3 g_param_utils_suite{update_param_ui};

struct SuiteEntry {
  const char* name;
  int32_t version;
  const void* suite;
};
// Each suite is offered in exactly one version; acquire_suite needs both name and version to
// match, so a request for any other version finds nothing.
const SuiteEntry g_suites[] = {
    {kPFANSISuite, kPFANSISuiteVersion1, &g_ansi_suite},
    {kPFHandleSuite, kPFHandleSuiteVersion2, &g_handle_suite},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1, &g_iterate8_suite},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1, &g_iterate16_suite},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &g_param_utils_suite},
};

SPErr acquire_suite(const char* name, int32_t version, const void** suite) {
  if (!name || !suite) return kSPSuiteNotFoundError;
  *suite = nullptr;
  // Checked before the lookup, so a suite removed for a test is missing in every version. The
  // result has already been set to null, which is what the caller gets on this and any later
  // failure.
  if (EffectHost* host = EffectHost::current(); host && host->suite_missing(name)) return kSPSuiteNotFoundError;
  for (const auto& entry : g_suites) {
    if (std::strcmp(entry.name, name) == 0 && entry.version == version) {
      *suite = entry.suite;
      return kSPNoError;
    }
  }
  return kSPSuiteNotFoundError;
}

// Nothing to release: the tables are static and acquiring does not count.
SPErr release_suite(const char*, int32_t) { return kSPNoError; }

const SPBasicSuite g_basic_suite{acquire_suite, release_suite};
// Not const, because util_callbacks hands out a writable pointer; all hosts share this one table.
PF_UtilCallbacks g_util_callbacks{{ansi_sprintf, ansi_strcpy}};

}  // namespace

const SPBasicSuite* basic_suite() { return &g_basic_suite; }
PF_UtilCallbacks* util_callbacks() { return &g_util_callbacks; }
PF_InteractCallbacks interact_callbacks() { return PF_InteractCallbacks{checkout_param, checkin_param, add_param}; }

PF_Handle new_handle(A_u_long size) {
  // Zeroed memory, and at least one byte, so that a null result means failure even for size 0.
  void* data = std::calloc(size ? size : 1, 1);
  if (!data) return nullptr;
  auto* block = new HandleBlock{data, size, 0};
  // The handle is the address of `master`, so dereferencing it once gives the data, as the host
  // does when it reads a record.
  auto handle = reinterpret_cast<PF_Handle>(&block->master);
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  handles()[handle] = block;
  return handle;
}

void dispose_handle(PF_Handle handle) {
  HandleBlock* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto& map = handles();
    auto it = map.find(handle);
    // Null, unknown and already disposed handles end here, so disposing twice in a row frees once.
    if (it == map.end()) return;
    block = it->second;
    // Taken out of the table under the lock, after which no other thread can find the block and it
    // can be freed without holding the mutex.
    map.erase(it);
  }
  std::free(block->master);
  delete block;
}

A_u_long handle_size(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  HandleBlock* block = find_block(handle);
  // An unknown handle gives 0, the same as an empty one, so 0 does not tell whether the handle
  // exists.
  return block ? block->size : 0;
}

std::size_t live_handle_count() {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  return handles().size();
}

}  // namespace lmb::host
