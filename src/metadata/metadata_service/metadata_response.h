#pragma once

// The answer of GetMetadata, built from a layer model and its scopes: one
// wire Domain per scope the caller is granted, each listing only what that
// scope exposes, with every definition placed in the layer's source files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "metadata/domain/registry.h"
#include "metadata/model.h"
#include "metadata_service.pb.h"

namespace quayside::metadata::metadata_service {

namespace wire = ::com::quorvane::semanticlayer::metadata;

// Wire file numbers for spans, handed out in order of first use during one
// answer, so a file keeps one number across all domains.
class SourceLocations {
 public:
  explicit SourceLocations(const SourceMap* source_map) : source_map_(source_map) {}

  std::optional<wire::SourceLocation> resolve(std::uint32_t start, std::uint32_t end);
  std::optional<wire::SourceLocation> resolve(const OptSpan& span) {
    return span ? resolve(span->start, span->end) : std::nullopt;
  }
  const std::vector<std::string>& files() const { return files_; }

 private:
  const SourceMap* source_map_;  // may be null: nothing is placed
  std::vector<std::string> files_;
  std::map<std::size_t, std::uint32_t> index_;  // source-map file position -> wire number
};

wire::Dimension dimension_to_proto(const Dimension& dimension, SourceLocations& locations);
wire::Measure measure_to_proto(const Measure& measure, SourceLocations& locations);
wire::Relationship relationship_to_proto(const Relationship& relationship, SourceLocations& locations);

wire::Domain scope_to_domain_proto(const Metadata& model, const domain::ResolvedScope& scope,
                                   SourceLocations& locations);

// The whole answer over the scopes that `granted` grants, in registry order.
wire::GetMetadataResponse metadata_response(const Metadata& model, const domain::ScopeRegistry& registry,
                                            const GrantedDomains& granted);

}  // namespace quayside::metadata::metadata_service
