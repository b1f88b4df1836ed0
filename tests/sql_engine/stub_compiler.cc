#include "sql_engine/stub_compiler.h"

#include <fmt/format.h>

#include "hearth/plan_builder.h"
#include "hearth/tree_node.h"
#include "sql/engine/semantic_catalog.h"

namespace quayside::sql::engine::testing {

namespace {

class StubCompilerRule final : public hearth::AnalyzerRule {
 public:
  StubCompilerRule(EntityGenerationRuleInputs inputs, bool forget) : inputs_(std::move(inputs)), forget_(forget) {}

  std::string name() const override { return "entity_generation_rule"; }

  hearth::Result<hearth::LogicalPlanPtr> analyze(hearth::LogicalPlanPtr plan,
                                                 const hearth::ConfigOptions&) const override {
    QUAYSIDE_ASSIGN_OR_RETURN(auto rewritten,
                              hearth::transform_up(plan, [&](const hearth::LogicalPlanPtr& node)
                                                             -> hearth::Result<hearth::Transformed<hearth::LogicalPlanPtr>> {
                                const auto* scan = node->as<hearth::TableScan>();
                                if (scan == nullptr || entity_source_of(*scan) == nullptr) {
                                  return hearth::Transformed<hearth::LogicalPlanPtr>::no(node);
                                }
                                QUAYSIDE_ASSIGN_OR_RETURN(auto replaced, compile_scan(*scan));
                                return hearth::Transformed<hearth::LogicalPlanPtr>::yes(std::move(replaced));
                              }));
    return rewritten.data;
  }

 private:
  hearth::Result<hearth::LogicalPlanPtr> compile_scan(const hearth::TableScan& scan) const {
    const auto& model = *inputs_.metadata;
    const metadata::Entity* entity = model.find_entity(scan.table_name.table());
    if (entity == nullptr || !entity->source) return hearth::plan_err("stub compiler: unknown entity");
    const auto* table = std::get_if<metadata::EntitySource::Table>(&entity->source->value);
    if (table == nullptr) return hearth::plan_err("stub compiler: only table entities");
    auto physical_name = table->schema_name ? hearth::TableReference::partial(*table->schema_name, table->table_name)
                                            : hearth::TableReference::bare(table->table_name);
    // Physical columns: every field expression, typed like its field.
    std::vector<arrow::FieldPtr> columns;
    auto add_column = [&](const std::string& name, arrow::DataTypePtr type) {
      for (const auto& existing : columns) {
        if (existing->name() == name) return;
      }
      columns.push_back(arrow::field(name, std::move(type)));
    };
    for (const auto& d : entity->dimensions) add_column(d.expr, arrow_type_for(d.data_type));
    for (const auto& m : entity->measures) add_column(m.expr, measure_arrow_type(m));
    auto builder = hearth::PlanBuilder::scan(physical_name, hearth::schema_table_source(arrow::schema(columns)));
    const std::string qualifier = physical_name.to_string();
    if (model.tenancy() && !forget_) {
      auto classified = model.tenancy()->classify_entities(model.entities());
      for (const auto& [name, field] : classified.tenant_filtered) {
        if (name != entity->name) continue;
        if (!inputs_.tenant_binding) return hearth::plan_err("stub compiler: no tenant binding");
        const metadata::Dimension* tenant = nullptr;
        for (const auto& d : entity->dimensions) {
          if (d.name == field) tenant = &d;
        }
        builder = std::move(builder).filter(
            hearth::eq(hearth::col(qualifier + "." + tenant->expr), hearth::lit(inputs_.tenant_binding->key)));
      }
    }
    std::vector<hearth::ExprPtr> projection;
    for (const auto& field : scan.source->schema()->fields()) {
      std::string expr;
      for (const auto& d : entity->dimensions) {
        if (d.name == field->name()) expr = d.expr;
      }
      for (const auto& m : entity->measures) {
        if (m.name == field->name()) expr = m.expr;
      }
      projection.push_back(hearth::alias(hearth::col(qualifier + "." + expr), field->name()));
    }
    return std::move(builder).project(std::move(projection)).alias(scan.table_name).build();
  }

  EntityGenerationRuleInputs inputs_;
  bool forget_;
};

}  // namespace

EntityGenerationRuleFactory stub_compiler(bool forget_tenant_filter) {
  return [forget_tenant_filter](EntityGenerationRuleInputs inputs) -> hearth::Result<hearth::AnalyzerRulePtr> {
    return hearth::AnalyzerRulePtr(std::make_shared<StubCompilerRule>(std::move(inputs), forget_tenant_filter));
  };
}

}  // namespace quayside::sql::engine::testing
