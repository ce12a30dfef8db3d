// Tables of test cases carry a name: it names the instantiated test and is
// what GoogleTest prints for the parameter. Test files bring PrintTo into
// their own namespace with a using-declaration.
#pragma once
#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>

namespace cardlog::test {

template <class Case>
concept NamedCase = requires(const Case& c) {
    { c.name } -> std::convertible_to<std::string>;
};

template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct CaseName {
    template <NamedCase Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

}  // namespace cardlog::test
