# Every host, address and name the build may set. Each is a CMake cache variable with its default
# (README "Build settings" lists them); the library receives them all as compile definitions from
# here and nowhere else. The maker's hosts and the documents' key default to empty: every feature
# that needs one then fails closed. Public providers default to their official API hosts.

set(CORVANE_BUILD_SETTINGS
  # name                            default                              meaning
  "CORVANE_ACCOUNT_HOST|                                               |Host of the account service (empty: disabled)"
  "CORVANE_DOCUMENTS_ORIGIN|                                           |Origin of the signed documents service (empty: disabled)"
  "CORVANE_DOCUMENTS_PUBLIC_KEY|                                       |Base64url Ed25519 public key of the signed documents (empty: refuse all)"
  "CORVANE_RELAY_HOST|                                                 |Host of the relay tunnel (empty: disabled)"
  "CORVANE_EDGE_HOST|                                                  |Host of the free-route edge proxy (empty: disabled)"
  "CORVANE_RIZEDUZO_HOST|                                              |API host of the free pool's own leg (empty: the leg is passed over)"
  "CORVANE_WEBSITE_HOST|                                               |Host of the consumer web site (empty: none)"
  "CORVANE_WEBSITE_URL|                                                |Web-site address sent to OpenRouter as HTTP-Referer (empty: no header)"
  "CORVANE_PUBLIC_CATALOG_SOURCE|models.dev                            |Name of the public model catalogue as index entries cite it"
  "CORVANE_KILO_HOST|api.kilo.ai                                       |API host of Kilo"
  "CORVANE_POLLINATIONS_HOST|gen.pollinations.ai                       |API host of Pollinations"
  "CORVANE_POLLINATIONS_TEXT_HOST|text.pollinations.ai                 |Text host of Pollinations"
  "CORVANE_OPENROUTER_HOST|openrouter.ai                               |API host of OpenRouter"
  "CORVANE_GROQ_HOST|api.groq.com                                      |API host of Groq"
  "CORVANE_GEMINI_HOST|generativelanguage.googleapis.com               |API host of Gemini"
  "CORVANE_OPENAI_HOST|api.openai.com                                  |API host of OpenAI"
  "CORVANE_ANTHROPIC_HOST|api.anthropic.com                            |API host of Anthropic"
  "CORVANE_XAI_HOST|api.x.ai                                           |API host of xAI"
  "CORVANE_NVIDIA_HOST|integrate.api.nvidia.com                        |API host of NVIDIA"
  "CORVANE_CEREBRAS_HOST|api.cerebras.ai                               |API host of Cerebras"
  "CORVANE_DEEPSEEK_HOST|api.deepseek.com                              |API host of DeepSeek"
  "CORVANE_MOONSHOT_HOST|api.moonshot.ai                               |API host of Moonshot"
  "CORVANE_MINIMAX_HOST|api.minimax.io                                 |API host of MiniMax"
  "CORVANE_MODEL_HUB_HOST|huggingface.co                               |Main host of the model hub"
  "CORVANE_MODEL_HUB_SHORT_DOMAIN|hf.co                                |Short domain of the model hub"
  "CORVANE_RAW_FILES_HOST|raw.githubusercontent.com                    |Raw-file host of the code hosting service"
  "CORVANE_SIGN_IN_PROJECT_DOMAIN|supabase.co                          |Project domain of the sign-in provider"
  "CORVANE_WEB_APP_BASE|                                               |Base address of the maker's web application, for account page links (empty: no links)"
  "CORVANE_OPENROUTER_SITE_HOST|openrouter.ai                          |Host of OpenRouter's authorization page and key exchange"
)

# Settings that only the application's facts about its build read (AppInfo.cpp); they reach that
# one file, so changing them rebuilds it alone.
set(CORVANE_APP_INFO_SETTINGS
  "CORVANE_GATEWAY_HOST|                                               |Host of the maker's OpenAI-compatible gateway shown in Settings (empty: not set)"
  "CORVANE_BUILD_NUMBER|                                               |Build number of the version line (empty: 14)"
)

set(CORVANE_BUILD_SETTING_DEFINITIONS)
set(CORVANE_APP_INFO_DEFINITIONS)
foreach(entry IN LISTS CORVANE_BUILD_SETTINGS CORVANE_APP_INFO_SETTINGS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 default)
  list(GET fields 2 meaning)
  string(STRIP "${name}" name)
  string(STRIP "${default}" default)
  set(${name} "${default}" CACHE STRING "${meaning}")
  # Values become C string literals: quotes, backslashes and control characters are refused.
  if("${${name}}" MATCHES "[\"\\\\\n\r\t]")
    message(FATAL_ERROR "${name} must not contain quotes, backslashes or control characters")
  endif()
  if("${entry}" IN_LIST CORVANE_APP_INFO_SETTINGS)
    list(APPEND CORVANE_APP_INFO_DEFINITIONS "${name}=\"${${name}}\"")
  else()
    list(APPEND CORVANE_BUILD_SETTING_DEFINITIONS "${name}=\"${${name}}\"")
  endif()
endforeach()
