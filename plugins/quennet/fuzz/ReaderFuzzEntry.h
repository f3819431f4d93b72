// Fuzz entry of the network data-file reader (see ReaderFuzzEntry.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string quennet_FuzzDataFile(const uint8_t* data, size_t size);
