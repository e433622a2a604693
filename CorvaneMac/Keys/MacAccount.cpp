/*
 * Converts an account record to and from the JSON object kept in the accounts file, using the same
 * eight names in both directions.
 */
#include "Keys/MacAccount.h"

namespace corvane {

MacAccount MacAccount::fromJSON(const JSON &json) {
  const ObjectReader reader(json);
  // The braced values fill the struct in declaration order, so this list must stay in step with
  // MacAccount's members.
  return MacAccount{reader.required<std::string>("id"),        reader.required<ProviderID>("provider"),
                    reader.required<std::string>("label"),     reader.required<std::string>("keyLast4"),
                    reader.required<bool>("enabled"),          reader.required<std::string>("createdAt"),
                    reader.required<std::string>("baseURL"),   reader.required<std::string>("keychainAccount")};
}

JSON MacAccount::toJSON() const {
  return ObjectWriter()
      .required("id", id)
      .required("provider", provider)
      .required("label", label)
      .required("keyLast4", keyLast4)
      .required("enabled", enabled)
      .required("createdAt", createdAt)
      .required("baseURL", baseURL)
      .required("keychainAccount", keychainAccount)
      .take();
}

} // namespace corvane
