#pragma once

// The receipts screen's filter by where a receipt's cost came from.

#include "Models/JSONCoding.h"
#include "Models/Receipt.h"

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

enum class MacReceiptFilter { all, plan, byok, freeCloud, local };

template <>
struct EnumTraits<MacReceiptFilter> {
  static constexpr std::array<std::string_view, 5> rawValues = {"all", "plan", "byok", "freeCloud", "local"};
};

/// Every filter, in the order the screen lists them.
inline constexpr std::array<MacReceiptFilter, 5> allReceiptFilters = {
    MacReceiptFilter::all, MacReceiptFilter::plan, MacReceiptFilter::byok, MacReceiptFilter::freeCloud,
    MacReceiptFilter::local};

/// Whether a receipt of this cost source passes the filter.
constexpr bool passes(MacReceiptFilter filter, ReceiptSourceKind kind) {
  switch (filter) {
  case MacReceiptFilter::all: return true;
  case MacReceiptFilter::plan: return kind == ReceiptSourceKind::plan;
  case MacReceiptFilter::byok: return kind == ReceiptSourceKind::byok;
  case MacReceiptFilter::freeCloud: return kind == ReceiptSourceKind::freeCloud;
  case MacReceiptFilter::local: return kind == ReceiptSourceKind::local;
  }
  return false;
}

} // namespace corvane
