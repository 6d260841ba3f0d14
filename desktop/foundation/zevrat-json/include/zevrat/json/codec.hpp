#pragma once

// The typed readers, writers and debug printers, all of them. A type takes
// part by specializing `Describe<T>` (describe.hpp; see json.hpp for
// examples); the templates give it every reading road, the compact and value
// writers and the debug text. A header that only describes its types needs
// describe.hpp alone.

#include <zevrat/json/container_codecs.hpp>
#include <zevrat/json/describe.hpp>
#include <zevrat/json/described_codecs.hpp>
#include <zevrat/json/scalar_codecs.hpp>
#include <zevrat/json/writers.hpp>
