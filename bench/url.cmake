# URL parsing speed over the web-platform-tests inputs; included by bench/CMakeLists.txt.
find_package(nlohmann_json REQUIRED)

qv_add_bench(url_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_bench.cpp
  LIBS qv_url nlohmann_json::nlohmann_json)
target_include_directories(url_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/url)
