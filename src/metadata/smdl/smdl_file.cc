#include "metadata/smdl/smdl_file.h"

#include <fmt/format.h>

#include "hcl/parser.h"
#include "metadata/smdl/block_readers.h"

namespace quayside::metadata::smdl {

namespace {

template <typename Record>
Status<SmdlSyntaxError> check_unique(const OrderedMap<Record>& seen, const SpannedText& name,
                                     std::string_view kind) {
  if (seen.contains(name.value)) {
    return syntax_error(fmt::format("Duplicate {} '{}'", kind, name.value), name.span);
  }
  return ok_unit();
}

SmdlResult<SmdlFile> parse_file_body(const hcl::Body& body, const FilePositions& pos) {
  SmdlFile file;
  size_t entities = 0;
  for (const auto& item : body.items) {
    if (const hcl::Block* block = hcl::as_block(item)) entities += block->type == "entity";
  }
  file.entities.reserve(entities);
  for (const auto& item : body.items) {
    if (const hcl::Attribute* attr = hcl::as_attribute(item)) return Err(unknown_attribute(*attr, pos));
    const hcl::Block& block = *hcl::as_block(item);
    const std::string& type = block.type;
    if (type == "entity") {
      QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, "entity"));
      // The repeat is reported before anything inside the repeated block.
      QUAYSIDE_TRY(check_unique(file.entities, name, "entity"));
      QUAYSIDE_ASSIGN_OR_RETURN(SmdlEntity entity, parse_entity_block(block, pos));
      file.entities.insert_absent(std::move(name.value), std::move(entity));
    } else if (type == "domain") {
      QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, "domain"));
      QUAYSIDE_TRY(check_unique(file.domains, name, "domain"));
      const std::string key = name.value;
      QUAYSIDE_ASSIGN_OR_RETURN(SmdlDomain domain, parse_domain_block(block, pos, std::move(name)));
      file.domains.insert(key, std::move(domain));
    } else if (type == "domain_template") {
      QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name, single_string_label(block, pos, "domain_template"));
      QUAYSIDE_TRY(check_unique(file.domain_templates, name, "domain_template"));
      const std::string key = name.value;
      QUAYSIDE_ASSIGN_OR_RETURN(SmdlDomainTemplate tmpl,
                                parse_domain_template_block(block, pos, std::move(name)));
      file.domain_templates.insert(key, std::move(tmpl));
    } else if (type == "connection_parameter") {
      QUAYSIDE_ASSIGN_OR_RETURN(SpannedText name,
                                single_string_label(block, pos, "connection_parameter"));
      QUAYSIDE_TRY(check_unique(file.connection_parameters, name, "connection_parameter"));
      const std::string key = name.value;
      QUAYSIDE_ASSIGN_OR_RETURN(SmdlConnectionParameter parameter,
                                parse_connection_parameter_block(block, pos, std::move(name)));
      file.connection_parameters.insert(key, std::move(parameter));
    } else if (type == "tenancy") {
      QUAYSIDE_ASSIGN_OR_RETURN(SmdlTenancy tenancy, parse_tenancy_block(block, pos));
      file.tenancy.push_back(std::move(tenancy));
    } else {
      return Err(unknown_block(block, pos));
    }
  }
  return file;
}

}  // namespace

Result<SmdlFile, SmdlSyntaxError> SmdlFile::parse(std::string_view text, BytePos base) {
  const FilePositions pos(text, base);
  auto body = hcl::parse_body(text);
  if (!body) {
    return Err(SmdlSyntaxError{body.error().message, pos.error_span(body.error().offset)});
  }
  return parse_file_body(*body, pos);
}

}  // namespace quayside::metadata::smdl
