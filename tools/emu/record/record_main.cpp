// cardlog-source-record --root DIR --out FILE PATH...: writes the record of
// the PATHs (relative to DIR) into FILE. Status 1 when a path cannot be read.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/emu/source_record.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 4 || args[0] != "--root" || args[2] != "--out") {
        std::fprintf(stderr, "usage: cardlog-source-record --root DIR --out FILE PATH...\n");
        return 2;
    }
    std::vector<cardlog::emu::RecordedFile> files;
    for (std::size_t i = 4; i < args.size(); ++i) {
        const auto digest = cardlog::emu::code_digest(args[1] + "/" + args[i]);
        if (!digest) {
            std::fprintf(stderr, "cardlog-source-record: cannot read %s/%s\n", args[1].c_str(), args[i].c_str());
            return 1;
        }
        files.push_back({args[i], *digest});
    }
    std::ofstream out(args[3], std::ios::binary | std::ios::trunc);
    out << cardlog::emu::record_text(files);
    out.close();
    if (!out) {
        std::fprintf(stderr, "cardlog-source-record: cannot write %s\n", args[3].c_str());
        return 1;
    }
    return 0;
}
