#pragma once
// A host for one effect instance: it loads nothing itself, but drives an effect's entry
// point the way a video host does, with its own handle, ANSI, pixel-iteration and
// parameter-utility suites. Programs and tests use it to apply the effect, change its
// parameters as a user would, save and load the instance, and render frames.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "host/frame.h"

namespace lmb::host {

// What a host keeps of an instance in a saved project.
struct Project {
  std::vector<uint8_t> sequence_data;           // the stored record's bytes
  std::map<A_long, PF_ParamDefUnion> values;   // parameter values by parameter id
};

// One PF_UpdateParamUI call as the effect made it.
struct UiUpdate {
  PF_ParamIndex index = 0;
  PF_ParamDef def{};
};

// The cores this process may run on, at least 1: a run pinned to one core (taskset, a
// container's cpuset) gets one, where the processor count would still say all of them.
unsigned usable_cores();

class EffectHost {
 public:
  // `threads` 0 means one pixel thread per core this process may run on.
  explicit EffectHost(PF_EntryPointFunc entry, unsigned threads = 0);
  // Ends the instance (SEQUENCE_SETDOWN) when there is one.
  ~EffectHost();
  EffectHost(const EffectHost&) = delete;
  EffectHost& operator=(const EffectHost&) = delete;

  // ---- commands, as a host sends them ----
  PF_Err about(std::string* text = nullptr);
  PF_Err global_setup();
  PF_Err params_setup();
  PF_Err sequence_setup();
  PF_Err sequence_setdown();
  // GLOBAL_SETUP, PARAMS_SETUP and SEQUENCE_SETUP, stopping at the first error.
  PF_Err apply();
  PF_Err update_params_ui();

  // A user change: stores `value` in parameter `index` (popup, checkbox, button or 16.16
  // slider value), then sends USER_CHANGED_PARAM and takes over what the effect wrote.
  PF_Err change_param(int index, A_long value);
  PF_Err change_color(int index, PF_Pixel color);
  // Stores a value the way a loaded project or an expression would: the effect is not told.
  void set_value(int index, A_long value);
  void set_color(int index, PF_Pixel color);
  // A button press: USER_CHANGED_PARAM for `index` with its value unchanged.
  PF_Err press_button(int index);

  // SEQUENCE_FLATTEN: the instance's record becomes its stored form; returns its bytes.
  PF_Err flatten(std::vector<uint8_t>* bytes = nullptr);
  // SEQUENCE_RESETUP of the current record (after flatten, or after load).
  PF_Err unflatten();
  // GET_FLATTENED_SEQUENCE_DATA: a stored copy; the live record stays as it is.
  PF_Err flattened_copy(std::vector<uint8_t>* bytes);

  // Saving a project: the stored copy of the record plus every parameter value by id.
  PF_Err save_project(Project* project);
  // Loading a project into this host: global and parameter set-up when not done yet,
  // the saved values restored by id, then SEQUENCE_RESETUP of the saved bytes (which
  // need not be a valid record: the effect decides what to make of them).
  PF_Err load_project(const Project& project);

  // Renders `input` into `output` (same size and depth; made to fit when empty).
  PF_Err render(Frame& input, Frame& output);

  // Any command, with the current parameters, sequence data and input frame.
  PF_Err send(PF_Cmd cmd, void* extra = nullptr, PF_LayerDef* output = nullptr);

  // ---- state ----
  const PF_OutData& out_data() const { return m_out; }
  int param_count() const { return int(m_defs.size()); }  // input layer included
  const PF_ParamDef& param(int index) const;
  A_long param_id(int index) const;
  // The value of a popup, checkbox, button or slider parameter.
  A_long value(int index) const;
  PF_Pixel color(int index) const;
  // Parameters the effect wrote (CHANGED_VALUE) during the last command, in index order.
  const std::vector<int>& changed() const { return m_changed; }
  const std::vector<UiUpdate>& ui_updates() const { return m_ui_updates; }
  void clear_ui_updates() { m_ui_updates.clear(); }
  bool has_instance() const { return m_sequence != nullptr; }
  PF_Handle sequence_handle() const { return m_sequence; }
  // Replaces the instance's record by a handle holding `bytes`, without telling the effect.
  void set_sequence_bytes(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> sequence_bytes() const;
  void set_input(const Frame& frame);
  int open_checkouts() const { return m_open_checkouts; }
  // Times asked for by the checkouts since the host was made, in order.
  const std::vector<A_long>& checkout_times() const { return m_checkout_times; }
  // The current time handed to the effect with every command.
  void set_time(A_long time) { m_time = time; }

  unsigned threads() const { return m_threads; }
  void set_threads(unsigned threads);

  // ---- fault injection for tests ----
  // Suites named here are reported missing.
  void remove_suite(const std::string& name) { m_missing_suites.insert(name); }
  // add_param call number `call` (0-based, counting from the next PARAMS_SETUP) fails.
  void fail_add_param(int call, PF_Err err) { m_add_param_failure = {call, err}; }
  // PF_UpdateParamUI call number `call` (0-based, from the next command) fails.
  void fail_update_param_ui(int call, PF_Err err) { m_ui_failure = {call, err}; }
  // host_new_handle of this size yields nothing; host_lock_handle of handles of this size fails.
  void fail_new_handle(A_u_long size) { m_fail_new_size = size; }
  void fail_lock_handle(A_u_long size) { m_fail_lock_size = size; }

  // Handles of the handle suite not yet disposed, in all hosts of the process.
  static std::size_t live_handles();

  // ---- used by the suites ----
  static EffectHost* current();
  bool suite_missing(const char* name) const { return m_missing_suites.count(name) != 0; }
  PF_Err add_param(PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err update_param_ui(PF_ParamIndex index, const PF_ParamDef* def);
  // A layer is checked out as the input frame at `what_time` (the host has one frame).
  PF_Err checkout_param(PF_ParamIndex index, PF_ParamDef* param, A_long what_time = 0);
  PF_Err checkin_param(PF_ParamDef* param);
  bool new_handle_fails(A_u_long size) const { return m_fail_new_size && *m_fail_new_size == size; }
  bool lock_handle_fails(A_u_long size) const { return m_fail_lock_size && *m_fail_lock_size == size; }

 private:
  PF_Err user_changed(int index);
  void dispose_sequence();
  PF_ParamDef layer_def();

  PF_EntryPointFunc m_entry;
  unsigned m_threads = 1;
  PF_OutData m_out{};
  std::vector<PF_ParamDef> m_defs;  // [0] is the input layer; uu.id holds each id
  PF_Handle m_sequence = nullptr;
  Frame m_input;
  Frame* m_render_input = nullptr;
  std::vector<int> m_changed;
  std::vector<UiUpdate> m_ui_updates;
  int m_open_checkouts = 0;
  std::vector<A_long> m_checkout_times;
  A_long m_time = 0;

  std::set<std::string> m_missing_suites;
  std::optional<std::pair<int, PF_Err>> m_add_param_failure;
  std::optional<std::pair<int, PF_Err>> m_ui_failure;
  std::optional<A_u_long> m_fail_new_size;
  std::optional<A_u_long> m_fail_lock_size;
  int m_add_param_calls = 0;
  int m_ui_calls = 0;
  bool m_in_params_setup = false;
};

}  // namespace lmb::host
