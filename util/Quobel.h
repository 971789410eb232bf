// Small helpers shared by the engine and the project files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wandlo {

// The lower-casing of a code page. It maps a buffer in place and never
// changes its length, so every byte keeps its position.
class CaseMapping {
public:
    virtual ~CaseMapping() = default;
    virtual void ToLower(char* data, std::size_t size) const = 0;
};

// 1-based position of the first occurrence of SubStr in S, ignoring letter
// case as `mapping` lowers it; 0 when there is none or SubStr is empty.
std::size_t PosIgnoreCase(std::string_view SubStr, std::string_view S, const CaseMapping& mapping);

// Case-sensitive counterpart: 1-based position, 0 for none or an empty pattern.
std::size_t PosExact(std::string_view SubStr, std::string_view S);

// The name part of Path (after its last "/") cut at its first ".".
std::string FileBaseName(std::string_view Path);

}  // namespace wandlo
