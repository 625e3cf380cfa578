# Plug-in registration. Each plug-in or stand-in target declares the C function through which
# the hosts register it; the hosts' list (src/runner) names the targets in registration order.
include_guard(GLOBAL)

# Declares TARGET's registration function (extern "C" void FUNCTION(TavrelPluginRegistrarRef)).
# The hosts call it by this name, so a declared function the target does not define fails
# the hosts' link.
function(tavrel_plugin_registration target function)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tavrel_plugin_registration: no target ${target}")
  endif()
  if(NOT function MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "tavrel_plugin_registration: ${function} is not a C function name")
  endif()
  set_property(TARGET ${target} PROPERTY TAVREL_PLUGIN_REGISTRATION ${function})
endfunction()
