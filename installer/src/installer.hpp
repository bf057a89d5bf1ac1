// The calling frame of the installer's functions: the shared C-API core
// (owning references, errors, the keyword binder with the runtime's
// messages, the noexcept entry shim with its traceback entry) and the table
// of the module's functions.
#pragma once

#include "core/entry.hpp"
#include "core/ops.hpp"
#include "core/strings.hpp"
#include "core/with_block.hpp"

#include <array>

namespace velmorin::installer {
// The core's vocabulary that the installer's files write unqualified, named
// one by one; anything else of the core is written core::name.
using core::append;
using core::call;
using core::call_method;
using core::call_with_keyword;
using core::for_each_item;
using core::getattr;
using core::HandlingScope;
using core::intern_once;
using core::lookup_name;
using core::new_list;
using core::PendingError;
using core::PyErrOccurred;
using core::raise;
using core::raise_format;
using core::Ref;
using core::require;
using core::require_no_error;
using core::require_status;
using core::with_block;

// The module's functions, in publication order: KW(name, params...) takes
// its required parameters by position or by name. Their C entries `py_<name>`
// are declared from it; INSTALLER_ENTRY(name), beside the body
// `<name>_impl`, defines the entry.
#define INSTALLER_FUNCTIONS(KW)                                               \
  KW(add_code_after_line, "file_path", "code_to_add", "target_line")         \
  KW(add_code_after_two_lines, "file_path", "code_to_add", "target_line")    \
  KW(add_code_after_three_lines, "file_path", "code_to_add", "target_line")  \
  KW(delete_blocks_from_html_file, "file_path", "start_markers")             \
  KW(delete_blocks_from_js_file, "file_path", "start_markers")
INSTALLER_FUNCTIONS(VELMORIN_CORE_DECLARE_KW)

}  // namespace velmorin::installer

#define INSTALLER_ENTRY(name) VELMORIN_CORE_ENTRY_KW("Add_strategy_Velmorin", name, ::velmorin::installer::params::name)
