/*
 * Drives an effect's entry point through send, which packs the host's state into a fresh
 * PF_InData, PF_OutData and parameter list for each command. The command methods wrap send and
 * decide what to keep of the answer, above all which sequence handle becomes m_sequence. While a
 * command runs, the effect calls back through the suites into add_param, update_param_ui,
 * checkout_param and checkin_param, which work on m_defs rather than on the copies the effect was
 * given. PARAMS_SETUP has to come before anything that names a parameter, since until then m_defs
 * holds just the input layer.
 */
#include "host/effect_host.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/suites.h"

namespace lmb::host {
namespace {

// Per thread, and null outside a command. Threads a command starts see null here, so suite code
// must cope with having no current host.
thread_local EffectHost* t_current = nullptr;

// Makes `host` the one the suites answer for during one command.
class CurrentHost {
 public:
  // The earlier host is kept so that a command sent from within another host's command hands back
  // to the outer one when it ends, also when it ends by an exception.
  explicit CurrentHost(EffectHost* host) : m_previous(t_current) { t_current = host; }
  ~CurrentHost() { t_current = m_previous; }
  CurrentHost(const CurrentHost&) = delete;
  CurrentHost& operator=(const CurrentHost&) = delete;

 private:
  EffectHost* m_previous;
};

// Null means the type has no single A_long value, as with the layer and colours; callers turn that
// into an exception or skip the parameter.
A_long* value_field(PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_FIX_SLIDER: return &def.u.fd.value;
    case PF_Param_CHECKBOX: return &def.u.bd.value;
    case PF_Param_POPUP: return &def.u.pd.value;
    case PF_Param_BUTTON: return &def.u.button_d.value;
    default: return nullptr;
  }
}

// Copies the value (not the definition) of `from` into `to`.
void take_value(PF_ParamDef& to, const PF_ParamDef& from) {
  if (to.param_type == PF_Param_COLOR) {
    to.u.cd.value = from.u.cd.value;
  } else if (A_long* field = value_field(to)) {
    *field = *value_field(const_cast<PF_ParamDef&>(from));
  }
}

}  // namespace

unsigned usable_cores() {
  cpu_set_t cores;
  // The call fails where the kernel's mask is larger than cpu_set_t; the processor count then
  // stands in, and as that may be 0 for "unknown", it too is raised to 1.
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return unsigned(std::max(CPU_COUNT(&cores), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

EffectHost::EffectHost(PF_EntryPointFunc entry, unsigned threads) : m_entry(entry) {
  if (!entry) throw std::invalid_argument("EffectHost: no entry point");
  set_threads(threads);
  // Entry 0 exists from here on, so layer_def() can be stored in m_defs[0] without a check. Its
  // data stays null until there is an input frame.
  m_defs.push_back(layer_def());
}

EffectHost::~EffectHost() {
  // Faults injected for a test end with it: the instance is always ended properly.
  m_missing_suites.clear();
  m_fail_new_size.reset();
  m_fail_lock_size.reset();
  // A failed set-down leaves m_sequence in place, so the host frees the handle itself. Had the
  // effect freed it before failing, dispose_handle would no longer find it and do nothing.
  if (m_sequence && sequence_setdown() != PF_Err_NONE) dispose_sequence();
}

EffectHost* EffectHost::current() { return t_current; }

std::size_t EffectHost::live_handles() { return live_handle_count(); }

void EffectHost::set_threads(unsigned threads) { m_threads = threads ? threads : usable_cores(); }

// The result is a view: it points into the frame's own pixels, so it must be made anew whenever
// the frame is replaced or m_render_input changes.
PF_ParamDef EffectHost::layer_def() {
  PF_ParamDef def{};
  def.param_type = PF_Param_LAYER;
  def.u.ld = m_render_input ? m_render_input->layer() : m_input.layer();
  return def;
}

void EffectHost::set_input(const Frame& frame) {
  m_input = frame;
  m_defs[0] = layer_def();
}

const PF_ParamDef& EffectHost::param(int index) const {
  if (index < 0 || index >= int(m_defs.size())) throw std::out_of_range("EffectHost: no parameter " + std::to_string(index));
  return m_defs[std::size_t(index)];
}

A_long EffectHost::param_id(int index) const { return param(index).uu.id; }

A_long EffectHost::value(int index) const {
  // A copy, because value_field needs a definition it can hand out a writable pointer into.
  PF_ParamDef def = param(index);
  const A_long* field = value_field(def);
  if (!field) throw std::invalid_argument("EffectHost: parameter " + std::to_string(index) + " has no single value");
  return *field;
}

PF_Pixel EffectHost::color(int index) const {
  const PF_ParamDef& def = param(index);
  if (def.param_type != PF_Param_COLOR)
    throw std::invalid_argument("EffectHost: parameter " + std::to_string(index) + " is not a colour");
  return def.u.cd.value;
}

PF_Err EffectHost::send(PF_Cmd cmd, void* extra, PF_LayerDef* output) {
  CurrentHost scope(this);
  PF_InData in{};
  in.inter = interact_callbacks();
  in.utils = util_callbacks();
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
  in.current_time = m_time;
  in.time_step = 1;
  in.time_scale = 24;
  in.sequence_data = m_sequence;
  in.pica_basicP = basic_suite();

  m_out = PF_OutData{};
  // Starts out as the current handle, so an effect that leaves the field alone reads as "same
  // record" to the methods that take it over after the command.
  m_out.sequence_data = m_sequence;

  // The effect sees copies whose change flags are clear; what it marks changed is taken
  // over by the caller.
  m_defs[0] = layer_def();
  // Separate storage also keeps the pointers below valid during PARAMS_SETUP, when add_param
  // appends to m_defs and may move its elements.
  std::vector<PF_ParamDef> work = m_defs;
  for (auto& def : work) def.uu.change_flags = PF_ChangeFlag_NONE;
  std::vector<PF_ParamDef*> pointers;
  for (auto& def : work) pointers.push_back(&def);
  pointers.push_back(nullptr);

  // Cleared before the entry point runs, as the effect's callbacks count and record during it.
  // Injected PF_UpdateParamUI failures are therefore numbered from the start of each command.
  m_changed.clear();
  m_ui_calls = 0;
  const PF_Err err = m_entry(cmd, &in, &m_out, pointers.data(), output, extra);

  // Values written during other commands are dropped with the copies. `work` and m_defs still have
  // the same length here, because add_param refuses calls outside PARAMS_SETUP. Index 0, the
  // layer, has no value to take over.
  if (cmd == PF_Cmd_USER_CHANGED_PARAM) {
    for (std::size_t i = 1; i < m_defs.size(); ++i) {
      if (work[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) {
        take_value(m_defs[i], work[i]);
        m_changed.push_back(int(i));
      }
    }
  }
  return err;
}

PF_Err EffectHost::about(std::string* text) {
  const PF_Err err = send(PF_Cmd_ABOUT);
  // The length is bounded by the array, so a message that fills it without a terminating zero is
  // still read correctly.
  if (text) text->assign(m_out.return_msg, strnlen(m_out.return_msg, sizeof m_out.return_msg));
  return err;
}

PF_Err EffectHost::global_setup() { return send(PF_Cmd_GLOBAL_SETUP); }

PF_Err EffectHost::params_setup() {
  // Drops the parameters of an earlier set-up but keeps the layer, so running this twice does not
  // list them twice.
  m_defs.resize(1);
  m_add_param_calls = 0;
  m_in_params_setup = true;
  const PF_Err err = send(PF_Cmd_PARAMS_SETUP);
  m_in_params_setup = false;
  // An injected failure lasts for one set-up, whether or not its call number was reached.
  m_add_param_failure.reset();
  return err;
}

PF_Err EffectHost::sequence_setup() {
  // A running instance is ended first; if the effect refuses, the old record stays and no new one
  // is asked for.
  if (m_sequence) {
    if (PF_Err err = sequence_setdown()) return err;
  }
  const PF_Err err = send(PF_Cmd_SEQUENCE_SETUP);
  // Taken over even on an error, so that a record the effect did make is ended later instead of
  // being lost.
  m_sequence = m_out.sequence_data;
  return err;
}

PF_Err EffectHost::sequence_setdown() {
  const PF_Err err = send(PF_Cmd_SEQUENCE_SETDOWN);
  // The effect disposes the record; a host does not touch it again. After a failure the
  // record is still the effect's, to be ended later.
  if (!err) m_sequence = nullptr;
  return err;
}

PF_Err EffectHost::apply() {
  if (PF_Err err = global_setup()) return err;
  if (PF_Err err = params_setup()) return err;
  return sequence_setup();
}

PF_Err EffectHost::update_params_ui() {
  const PF_Err err = send(PF_Cmd_UPDATE_PARAMS_UI);
  // Other commands leave the injected failure armed; it is dropped once this command has run.
  m_ui_failure.reset();
  return err;
}

PF_Err EffectHost::user_changed(int index) {
  PF_UserChangedParamExtra extra{index};
  const PF_Err err = send(PF_Cmd_USER_CHANGED_PARAM, &extra);
  // The effect may have put another record in place of the old one. Unlike unflatten, the host
  // does not dispose the one that was replaced.
  m_sequence = m_out.sequence_data;
  return err;
}

void EffectHost::set_value(int index, A_long new_value) {
  // Casting const away is allowed because m_defs belongs to this non-const object; param() is used
  // for its range check.
  PF_ParamDef& def = const_cast<PF_ParamDef&>(param(index));
  A_long* field = value_field(def);
  if (!field) throw std::invalid_argument("EffectHost: parameter " + std::to_string(index) + " has no single value");
  *field = new_value;
}

void EffectHost::set_color(int index, PF_Pixel new_color) {
  PF_ParamDef& def = const_cast<PF_ParamDef&>(param(index));
  if (def.param_type != PF_Param_COLOR)
    throw std::invalid_argument("EffectHost: parameter " + std::to_string(index) + " is not a colour");
  def.u.cd.value = new_color;
}

PF_Err EffectHost::change_param(int index, A_long new_value) {
  // Stored before the command so that the copies made in send already hold the new value. A bad
  // index or type throws here, before the effect hears of anything.
  set_value(index, new_value);
  return user_changed(index);
}

PF_Err EffectHost::change_color(int index, PF_Pixel new_color) {
  set_color(index, new_color);
  return user_changed(index);
}

PF_Err EffectHost::press_button(int index) {
  if (param(index).param_type != PF_Param_BUTTON)
    throw std::invalid_argument("EffectHost: parameter " + std::to_string(index) + " is not a button");
  return user_changed(index);
}

PF_Err EffectHost::flatten(std::vector<uint8_t>* bytes) {
  const PF_Err err = send(PF_Cmd_SEQUENCE_FLATTEN);
  m_sequence = m_out.sequence_data;
  if (bytes) *bytes = sequence_bytes();
  return err;
}

PF_Err EffectHost::unflatten() {
  PF_Handle incoming = m_sequence;
  const PF_Err err = send(PF_Cmd_SEQUENCE_RESETUP);
  // The effect leaves the incoming record to the host.
  if (m_out.sequence_data != incoming) {
    dispose_handle(incoming);
    m_sequence = m_out.sequence_data;
  }
  return err;
}

PF_Err EffectHost::flattened_copy(std::vector<uint8_t>* bytes) {
  const PF_Err err = send(PF_Cmd_GET_FLATTENED_SEQUENCE_DATA);
  PF_Handle copy = m_out.sequence_data;
  if (bytes) bytes->clear();
  // An effect that ignores the command leaves the live handle in the field; that is no copy, so it
  // is neither read nor disposed, and `bytes` stays empty.
  if (copy && copy != m_sequence) {
    if (bytes) {
      const A_u_long size = handle_size(copy);
      auto* data = static_cast<const uint8_t*>(*copy);
      bytes->assign(data, data + size);
    }
    dispose_handle(copy);
  }
  return err;
}

PF_Err EffectHost::save_project(Project* project) {
  project->values.clear();
  // Values are keyed by id, so they find their parameter again even if its index changes. The
  // whole union is stored, though loading takes only the value out of it.
  for (std::size_t i = 1; i < m_defs.size(); ++i) project->values[m_defs[i].uu.id] = m_defs[i].u;
  return flattened_copy(&project->sequence_data);
}

PF_Err EffectHost::load_project(const Project& project) {
  // Only the layer is there, so no parameter has been set up yet.
  if (m_defs.size() <= 1) {
    if (PF_Err err = global_setup()) return err;
    if (PF_Err err = params_setup()) return err;
  }
  if (m_sequence) {
    // Comes before any value is restored: if the old instance cannot be ended, the host keeps it
    // and its parameters unchanged.
    if (PF_Err err = sequence_setdown()) return err;
  }
  for (std::size_t i = 1; i < m_defs.size(); ++i) {
    auto it = project.values.find(m_defs[i].uu.id);
    // A parameter the project does not know keeps the value it has now.
    if (it == project.values.end()) continue;
    // Built on the current definition so that both sides have the same type, as take_value needs.
    // Names, ranges and defaults stay those of the running effect.
    PF_ParamDef saved = m_defs[i];
    saved.u = it->second;
    take_value(m_defs[i], saved);
  }
  set_sequence_bytes(project.sequence_data);
  return unflatten();
}

// Frees the record without telling the effect.
void EffectHost::dispose_sequence() {
  if (m_sequence) dispose_handle(m_sequence);
  m_sequence = nullptr;
}

void EffectHost::set_sequence_bytes(const std::vector<uint8_t>& bytes) {
  dispose_sequence();
  // Goes to new_handle directly, past the suite, so an injected allocation failure does not hit
  // the host's own handles. Empty bytes still give a real handle, of size 0.
  m_sequence = new_handle(A_u_long(bytes.size()));
  if (!m_sequence) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(*m_sequence, bytes.data(), bytes.size());
}

std::vector<uint8_t> EffectHost::sequence_bytes() const {
  if (!m_sequence || !*m_sequence) return {};
  auto* data = static_cast<const uint8_t*>(*m_sequence);
  return std::vector<uint8_t>(data, data + handle_size(m_sequence));
}

PF_Err EffectHost::render(Frame& input, Frame& output) {
  // A matching output is kept along with its old pixels, so whatever the effect does not write
  // shows what was there before.
  if (output.empty() || output.width() != input.width() || output.height() != input.height() ||
      output.deep() != input.deep())
    output = Frame(input.width(), input.height(), input.deep());
  // The frame is lent, not copied, for the one command.
  m_render_input = &input;
  PF_LayerDef out_layer = output.layer();
  const PF_Err err = send(PF_Cmd_RENDER, nullptr, &out_layer);
  // Cleared before layer_def() is called again, which then returns to m_input. Otherwise m_defs[0]
  // would go on pointing into the caller's frame after it may be gone.
  m_render_input = nullptr;
  m_defs[0] = layer_def();
  return err;
}

PF_Err EffectHost::add_param(PF_ParamIndex index, const PF_ParamDef* def) {
  if (!m_in_params_setup || !def) return PF_Err_BAD_CALLBACK_PARAM;
  // Counted before the index is checked, so a call refused for its index still uses up a number.
  const int call = m_add_param_calls++;
  if (m_add_param_failure && m_add_param_failure->first == call) return m_add_param_failure->second;
  // Parameters can only be appended: -1 means "next", and any other index must be the next one.
  // With the layer and two parameters present, -1 and 3 are accepted.
  if (index != -1 && index != PF_ParamIndex(m_defs.size())) return PF_Err_BAD_CALLBACK_PARAM;
  m_defs.push_back(*def);
  return PF_Err_NONE;
}

PF_Err EffectHost::update_param_ui(PF_ParamIndex index, const PF_ParamDef* def) {
  if (!def || index < 1 || index >= PF_ParamIndex(m_defs.size())) return PF_Err_BAD_CALLBACK_PARAM;
  // Calls refused above are not counted. A call that fails by injection is neither recorded nor
  // applied.
  const int call = m_ui_calls++;
  if (m_ui_failure && m_ui_failure->first == call) return m_ui_failure->second;
  m_ui_updates.push_back(UiUpdate{index, *def});
  // Only the flags reach the host's own definition; the rest of what the effect passed is kept in
  // the record of the call.
  m_defs[std::size_t(index)].ui_flags = def->ui_flags;
  return PF_Err_NONE;
}

PF_Err EffectHost::checkout_param(PF_ParamIndex index, PF_ParamDef* out, A_long what_time) {
  if (!out || index < 0 || index >= PF_ParamIndex(m_defs.size())) return PF_Err_BAD_CALLBACK_PARAM;
  // Noted before the layer check, so a checkout refused for want of an input frame still shows its
  // time. The time does not affect the value returned.
  m_checkout_times.push_back(what_time);
  if (index == 0 && m_defs[0].u.ld.data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *out = m_defs[std::size_t(index)];
  ++m_open_checkouts;
  return PF_Err_NONE;
}

PF_Err EffectHost::checkin_param(PF_ParamDef* param) {
  if (!param || m_open_checkouts == 0) return PF_Err_BAD_CALLBACK_PARAM;
  // Checkouts are only counted, not matched to a parameter; a check-in with none open is an error.
  --m_open_checkouts;
  return PF_Err_NONE;
}

}  // namespace lmb::host
