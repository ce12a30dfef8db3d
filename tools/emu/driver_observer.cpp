#include "driver_observer.h"

#include <stdexcept>

namespace cardlog::emu {

const char* DriverObserver::name_of(Op op)
{
    switch (op) {
        case Op::Start: return "SDCard_Start";
        case Op::Stop: return "SDCard_Stop";
        case Op::InitCard: return "SDCard_InitCard";
        case Op::GetFileCount: return "SDCard_GetFileCount";
        case Op::GetFilename: return "SDCard_GetFilename";
        case Op::Fopen: return "SDCard_fopen";
        case Op::Fputcs: return "SDCard_fputcs";
        case Op::Fclose: return "SDCard_fclose";
    }
    return "?";
}

DriverObserver::DriverObserver(const elf::ElfImage& image, TextReader read_text) : read_text_(std::move(read_text))
{
    // The driver's operations have C++ linkage: mangled names.
    const std::pair<const char*, Op> observed[] = {
        {"_Z12SDCard_Startv", Op::Start},           {"_Z11SDCard_Stopv", Op::Stop},
        {"_Z15SDCard_InitCardv", Op::InitCard},     {"_Z19SDCard_GetFileCountv", Op::GetFileCount},
        {"_Z18SDCard_GetFilenamet", Op::GetFilename}, {"_Z12SDCard_fopenPhS_", Op::Fopen},
        {"_Z13SDCard_fputcsPhh", Op::Fputcs},       {"_Z13SDCard_fcloseh", Op::Fclose},
    };
    for (const auto& [symbol, op] : observed) {
        const auto sym = image.symbol(symbol);
        if (!sym || !sym->function) {
            throw std::runtime_error(std::string{"the image has no driver operation "} + name_of(op));
        }
        entries_[sym->address()] = op;
    }
}

std::vector<std::uint32_t> DriverObserver::entry_addresses() const
{
    std::vector<std::uint32_t> result;
    for (const auto& [address, op] : entries_) result.push_back(address);
    return result;
}

DriverObserver::ReturnHandler DriverObserver::on_entry(std::uint32_t address, const CallRegisters& regs)
{
    const auto it = entries_.find(address);
    if (it == entries_.end()) return {};
    const Op op = it->second;
    auto& a = activity_;
    std::size_t file_call = 0;
    switch (op) {
        case Op::Start:
            ++a.starts;
            a.init_calls_in_pass = 0;
            break;
        case Op::Stop: ++a.stops; break;
        case Op::InitCard:
            ++a.init_calls;
            ++a.init_calls_in_pass;
            break;
        case Op::Fopen:
            file_call = a.file_calls.size();
            a.file_calls.push_back({"fopen", {read_text_(regs.r0), read_text_(regs.r1)}, 0});
            break;
        case Op::Fputcs:
            file_call = a.file_calls.size();
            a.file_calls.push_back({"fputcs", {read_text_(regs.r0), std::to_string(regs.r1 & 0xFFu)}, 0});
            break;
        case Op::Fclose:
            file_call = a.file_calls.size();
            a.file_calls.push_back({"fclose", {std::to_string(regs.r0 & 0xFFu)}, 0});
            break;
        case Op::GetFileCount:
        case Op::GetFilename: break;
    }
    a.current = name_of(op);
    in_progress_.push_back(op);
    return [this, op, file_call](const CallRegisters& at_return) { on_return(op, file_call, at_return); };
}

void DriverObserver::on_return(Op op, std::size_t file_call, const CallRegisters& regs)
{
    auto& a = activity_;
    switch (op) {
        case Op::InitCard:
            a.card_type = static_cast<std::uint8_t>(regs.r0);
            if (a.card_type != 0) ++a.identified;
            break;
        case Op::GetFileCount:
            a.listed = true;
            a.file_count = regs.r0 & 0xFFFFu;
            break;
        case Op::GetFilename: a.files.push_back(regs.r0 != 0 ? read_text_(regs.r0) : "(null)"); break;
        case Op::Fopen:
        case Op::Fputcs:
        case Op::Fclose: a.file_calls[file_call].result = regs.r0 & 0xFFu; break;
        case Op::Start:
        case Op::Stop: break;
    }
    if (!in_progress_.empty()) in_progress_.pop_back();
    a.current = in_progress_.empty() ? nullptr : name_of(in_progress_.back());
}

}  // namespace cardlog::emu
