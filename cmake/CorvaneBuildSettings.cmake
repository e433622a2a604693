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

# The pages the source catalog links to and its preset endpoints. Only the catalog reads them, so
# they are compile definitions of its one source file (CORVANE_CATALOG_SETTING_DEFINITIONS).
set(CORVANE_CATALOG_SETTINGS
  # name                            default                                                  meaning
  "CORVANE_ZHIPU_PRESET_URL|https://open.bigmodel.cn/api/paas/v4                       |Preset endpoint of Zhipu"
  "CORVANE_QWEN_PRESET_URL|https://dashscope-intl.aliyuncs.com/compatible-mode/v1      |Preset endpoint of Qwen"
  "CORVANE_CONSOLE_OPENROUTER|https://openrouter.ai/keys                               |Key page of OpenRouter"
  "CORVANE_CONSOLE_OLLAMA|https://ollama.com                                           |Home page of Ollama"
  "CORVANE_CONSOLE_MLX|https://github.com/ml-explore/mlx-swift                         |Home page of MLX"
  "CORVANE_CONSOLE_LMSTUDIO|https://lmstudio.ai                                        |Home page of LM Studio"
  "CORVANE_CONSOLE_OPENCODE|https://opencode.ai                                        |Home page of OpenCode"
  "CORVANE_CONSOLE_GROQ|https://console.groq.com/keys                                  |Key page of Groq"
  "CORVANE_CONSOLE_NVIDIA|https://build.nvidia.com                                     |Console of NVIDIA"
  "CORVANE_CONSOLE_CEREBRAS|https://cloud.cerebras.ai                                  |Console of Cerebras"
  "CORVANE_CONSOLE_GEMINI|https://aistudio.google.com/apikey                           |Key page of Gemini"
  "CORVANE_CONSOLE_ANTHROPIC|https://console.anthropic.com/settings/keys               |Key page of Anthropic"
  "CORVANE_CONSOLE_OPENAI|https://platform.openai.com/api-keys                         |Key page of OpenAI"
  "CORVANE_CONSOLE_XAI|https://console.x.ai                                            |Console of xAI"
  "CORVANE_CONSOLE_MINIMAX|https://www.minimax.io                                      |Home page of MiniMax"
  "CORVANE_CONSOLE_MOONSHOT|https://platform.moonshot.ai                               |Console of Moonshot"
  "CORVANE_CONSOLE_DEEPSEEK|https://platform.deepseek.com                              |Console of DeepSeek"
  "CORVANE_CONSOLE_ZHIPU|https://open.bigmodel.cn                                      |Console of Zhipu"
  "CORVANE_CONSOLE_QWEN|https://dashscope.console.aliyun.com                           |Console of Qwen"
)

# Settings that only the application's facts about its build read (AppInfo.cpp); they reach that
# one file, so changing them rebuilds it alone.
set(CORVANE_APP_INFO_SETTINGS
  "CORVANE_GATEWAY_HOST|                                               |Host of the maker's OpenAI-compatible gateway shown in Settings (empty: not set)"
  "CORVANE_BUILD_NUMBER|                                               |Build number of the version line (empty: 14)"
)

set(CORVANE_BUILD_SETTING_DEFINITIONS)
set(CORVANE_CATALOG_SETTING_DEFINITIONS)
set(CORVANE_APP_INFO_DEFINITIONS)
foreach(entry IN LISTS CORVANE_BUILD_SETTINGS CORVANE_CATALOG_SETTINGS CORVANE_APP_INFO_SETTINGS)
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
  if("${entry}" IN_LIST CORVANE_CATALOG_SETTINGS)
    list(APPEND CORVANE_CATALOG_SETTING_DEFINITIONS "${name}=\"${${name}}\"")
  elseif("${entry}" IN_LIST CORVANE_APP_INFO_SETTINGS)
    list(APPEND CORVANE_APP_INFO_DEFINITIONS "${name}=\"${${name}}\"")
  else()
    list(APPEND CORVANE_BUILD_SETTING_DEFINITIONS "${name}=\"${${name}}\"")
  endif()
endforeach()
