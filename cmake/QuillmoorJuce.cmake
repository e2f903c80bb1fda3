# JUCE 7 from Debian's juce-modules-source, compiled once into one static library
# that both programs and every test executable link.
find_package(JUCE 7.0.5 REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(QM_JUCE_SYSTEM REQUIRED IMPORTED_TARGET
  alsa freetype2 fontconfig flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

if(QUILLMOOR_PREBUILT_LIBRARIES)
  # A fuzz-only build links the JUCE library the main build compiled (see QuillmoorTargets.cmake).
  add_library(quillmoor_juce STATIC IMPORTED GLOBAL)
  set_target_properties(quillmoor_juce PROPERTIES IMPORTED_LOCATION ${QUILLMOOR_PREBUILT_LIBRARIES}/libquillmoor_juce.a)
  set(juce_usage INTERFACE)
else()
  add_library(quillmoor_juce STATIC)
  # Position-independent, so that the project's JUCE test plug-in (a shared module) links
  # these objects instead of compiling JUCE a second time.
  set_target_properties(quillmoor_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(juce_usage PUBLIC)
  target_link_libraries(quillmoor_juce PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_dsp
  )
endif()

set(QUILLMOOR_JUCE_DEFINITIONS
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_DARK_SPLASH_SCREEN=1
  JUCE_REPORT_APP_USAGE=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_PLUGINHOST_VST=0
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_USE_XRANDR=1
  JUCE_USE_XINERAMA=1
  JUCE_USE_XSHM=1
  JUCE_USE_XRENDER=1
  JUCE_USE_XCURSOR=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
)
target_compile_definitions(quillmoor_juce ${juce_usage} ${QUILLMOOR_JUCE_DEFINITIONS})
if(NOT QUILLMOOR_PREBUILT_LIBRARIES)
  target_compile_options(quillmoor_juce PRIVATE -w -fno-omit-frame-pointer)
endif()

# Consumers get the module include folders but none of the module sources.
target_include_directories(quillmoor_juce SYSTEM INTERFACE
  ${JUCE_MODULES_DIR}
  ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
target_link_libraries(quillmoor_juce ${juce_usage}
  PkgConfig::QM_JUCE_SYSTEM CURL::libcurl Threads::Threads ${CMAKE_DL_LIBS} rt)
