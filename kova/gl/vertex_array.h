#pragma once
// Owning wrapper of a vertex array object that works on core and legacy contexts.
// Needs a current context.
#include <cstdint>
#include <set>

#include "kova/gl/vertex_buffer.h"

namespace kova::gl {

class vertex_array {
 public:
  // Which entry points made the object: the core ones (also offered by the ARB
  // extension on legacy contexts) or the APPLE extension. `none` when the driver has
  // neither: attributes then live in the legacy context's own state.
  enum class api { core, apple, none };

  vertex_array();
  ~vertex_array();
  vertex_array(const vertex_array&) = delete;
  vertex_array& operator=(const vertex_array&) = delete;

  void bind() const;
  void unbind() const;
  // Binds the array and `buffer`, enables attribute `index` and points it at the buffer
  // (not normalised). The index is remembered for disable_all_attribs.
  void bind_attribute(unsigned int index, const vertex_buffer& buffer, unsigned int type, unsigned int components,
                      unsigned int stride, intptr_t offset);
  // Disables every attribute enabled through bind_attribute and forgets them.
  void disable_all_attribs();
  // Deletes the array; safe to call more than once.
  void release();

  unsigned int id() const { return m_id; }
  operator unsigned int() const { return m_id; }
  api entry_points() const { return m_api; }
  const std::set<unsigned int>& enabled_attribs() const { return m_enabled; }

 private:
  unsigned int m_id = 0;
  api m_api = api::core;
  std::set<unsigned int> m_enabled;
};

}  // namespace kova::gl
