# Foundation: export, engine manager, log, threads, platform services, context.
target_sources(orvane_core PRIVATE
  source/Version.cpp)
