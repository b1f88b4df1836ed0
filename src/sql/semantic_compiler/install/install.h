#pragma once

// Puts the semantic compiler into the engine's sessions: the factory that
// builds one EntityGenerationRule per session, and its process-wide
// installation (once at start-up, before any session exists).

#include "sql/engine/session.h"

namespace quayside::sql::semantic_compiler {

engine::EntityGenerationRuleFactory entity_generation_rule_factory();
void install_semantic_compiler();

}  // namespace quayside::sql::semantic_compiler
