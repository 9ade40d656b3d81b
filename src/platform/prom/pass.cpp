#include "platform/prom/pass.h"

namespace prom {
namespace {

const Pass kNoPass{};
// Only the owning thread reads or writes it.
thread_local const Pass* current_pass = &kNoPass;

}  // namespace

const Pass& CurrentPass() { return *current_pass; }

ScopedPass::ScopedPass(Pass pass) : pass_(pass), outer_(current_pass) { current_pass = &pass_; }

ScopedPass::~ScopedPass() { current_pass = outer_; }

}  // namespace prom
