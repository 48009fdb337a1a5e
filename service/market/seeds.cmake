# The seeded marketplace pets, compiled into kivro_service: pet.json and spritesheet.webp of each folder under
# seeds/, listed here in the order "recent" shows them (the first the newest). Drawn by tools/art/gen_pet.py --look.
set(KIVRO_MARKET_SEEDS)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/seeds/ORDER KIVRO_MARKET_SEEDS REGEX "^[a-z0-9-]+$")
set(KIVRO_MARKET_SEED_FILES)
foreach(slug IN LISTS KIVRO_MARKET_SEEDS)
  list(APPEND KIVRO_MARKET_SEED_FILES ${CMAKE_CURRENT_LIST_DIR}/seeds/${slug}/pet.json
    ${CMAKE_CURRENT_LIST_DIR}/seeds/${slug}/spritesheet.webp)
endforeach()
string(JOIN "," KIVRO_MARKET_SEED_LIST ${KIVRO_MARKET_SEEDS})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/seeds/ORDER)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/market_seeds.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/generated/market_seeds.cpp
    -DSEED_DIR=${CMAKE_CURRENT_LIST_DIR}/seeds -DSEEDS=${KIVRO_MARKET_SEED_LIST}
    -P ${CMAKE_CURRENT_LIST_DIR}/embed_seeds.cmake
  DEPENDS ${KIVRO_MARKET_SEED_FILES} ${CMAKE_CURRENT_LIST_DIR}/seeds/ORDER ${CMAKE_CURRENT_LIST_DIR}/embed_seeds.cmake
  COMMENT "Embedding the seeded marketplace pets"
  VERBATIM)
target_sources(kivro_service PRIVATE ${CMAKE_BINARY_DIR}/generated/market_seeds.cpp)
