#include "native/flow_registers.h"

namespace Vell {
namespace {

int RegisterIndex(ZydisRegister reg) {
    if (reg == ZYDIS_REGISTER_NONE) return -1;
    const ZydisRegister wide = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, reg);
    if (ZydisRegisterGetClass(wide) != ZYDIS_REGCLASS_GPR64) return -1;
    const int id = ZydisRegisterGetId(wide);
    return id >= 0 && id < static_cast<int>(kRegisters) ? id : -1;
}

std::uint16_t Bit(int k) {
    return static_cast<std::uint16_t>(1u << k);
}

bool LeaOf(const PathRegisters& r, const FunctionLeas& all, ZydisRegister reg, std::uint64_t* value,
           std::uint16_t* fallback) {
    if (reg == ZYDIS_REGISTER_NONE) {
        *value = 0;
        return true;
    }
    const int k = RegisterIndex(reg);
    if (k < 0) return false;
    if (r.leaKnown & Bit(k)) {
        *value = r.lea[k];
        return true;
    }
    if (!(r.unknown & Bit(k)) || !(all.known & Bit(k)) || (all.mixed & Bit(k))) return false;
    *value = all.value[k];
    *fallback |= Bit(k);
    return true;
}

// The values an index held after `and reg, imm` or a compare, where it
// stays small enough to count a table's entries.
constexpr std::uint64_t kMaxBound = 0x10000;

// Where the address in `reg` came from, as a table's base: its value where
// a `lea` gave it, where it was loaded from where the function names that.
TableBase BaseOf(const PathRegisters& r, const FunctionLeas& all, ZydisRegister reg,
                 std::uint64_t* value, std::uint64_t* storedAt, std::uint16_t* fallback) {
    *value = *storedAt = 0;
    if (LeaOf(r, all, reg, value, fallback)) return TableBase::Named;
    const int k = RegisterIndex(reg);
    if (k < 0 || (r.unknown & Bit(k)) || (r.fromLea & Bit(k))) return TableBase::Lost;
    if ((r.stackAddress | r.unnamed) & Bit(k)) return TableBase::Unnamed;
    // An entry of a table of its own (or computed from one): what the
    // function chose from its own data, maybe a table of its own cases,
    // whose entries were never read. One of a table it was given is data.
    if (r.load[k].indexed && r.load[k].base != TableBase::Data) return TableBase::Unnamed;
    if (r.storedKnown & Bit(k)) {
        *storedAt = r.stored[k];
        return TableBase::Stored;
    }
    return TableBase::Data;
}

bool IsSegmented(const ZydisDecodedOperand& mem) {
    return mem.mem.segment == ZYDIS_REGISTER_FS || mem.mem.segment == ZYDIS_REGISTER_GS;
}

// The bound of an index used whole, as a load's index is: one about its
// low byte or word alone says nothing of the rest.
std::uint32_t BoundOf(const PathRegisters& r, ZydisRegister reg) {
    const int k = RegisterIndex(reg);
    return k >= 0 && r.boundBits[k] >= 32 ? r.bound[k] : 0;
}

std::uint64_t BoundFrom(const PathRegisters& r, ZydisRegister reg) {
    const int k = RegisterIndex(reg);
    return k >= 0 ? r.boundFrom[k] : 0;
}

// A byte register other than ah, ch, dh and bh, which are not the low bits
// of their register.
bool IsLowPart(ZydisRegister reg) {
    return reg != ZYDIS_REGISTER_AH && reg != ZYDIS_REGISTER_CH && reg != ZYDIS_REGISTER_DH &&
           reg != ZYDIS_REGISTER_BH;
}

// The registers a call leaves with other contents (the x64 calling
// convention's volatile ones): rax, rcx, rdx, r8 to r11.
constexpr std::uint16_t kVolatile = 0x0F07;
constexpr int kRax = 0, kRsp = 4;

std::int8_t IndexOf(ZydisRegister reg) {
    return static_cast<std::int8_t>(RegisterIndex(reg));
}

std::uint64_t SetAt(const PathRegisters& r, int k) {
    return k >= 0 ? r.setAt[k] : 0;
}

void Forget(PathRegisters& r, int k) {
    r.load[k] = PathRegisters::Load{};
    r.bound[k] = 0;
    r.boundBits[k] = 0;
    r.boundFrom[k] = 0;
    r.stored[k] = 0;
    const auto keep = static_cast<std::uint16_t>(~Bit(k));
    r.leaKnown &= keep;
    r.unknown &= keep;
    r.storedKnown &= keep;
    r.fromLea &= keep;
    r.stackAddress &= keep;
    r.unnamed &= keep;
}

} // namespace

void TrackRegisters(const Decoded& d, PathRegisters& r, FunctionLeas& all) {
    const ZydisDecodedOperand* ops = d.operands;
    const ZydisMnemonic m = d.instruction.mnemonic;
    const int to =
        ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER ? RegisterIndex(ops[0].reg.value) : -1;
    const bool wide = ops[0].size >= 32;
    const std::uint64_t next = d.address + d.instruction.length;
    PathRegisters::Load loaded;
    bool keep = false, setLea = false, setBound = false, setStored = false;
    std::uint64_t leaValue = 0, boundFrom = 0, storedAt = 0;
    std::uint32_t bound = 0;
    std::uint8_t bits = 0;
    int compared = -1;
    std::uint8_t comparedBits = 0;
    std::uint32_t comparedWith = 0;
    if (m == ZYDIS_MNEMONIC_LEA && to >= 0 && ops[1].mem.base == ZYDIS_REGISTER_RIP &&
        ops[1].mem.index == ZYDIS_REGISTER_NONE) {
        setLea = RelativeDestination(d, &leaValue);
    } else if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_MOVSXD) && to >= 0 &&
               ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
               ops[1].mem.index != ZYDIS_REGISTER_NONE) {
        const ZydisDecodedOperand& mem = ops[1];
        std::uint64_t base = 0;
        loaded.indexed = true;
        loaded.base = mem.mem.base == ZYDIS_REGISTER_RIP || IsSegmented(mem)
                          ? TableBase::Lost
                          : BaseOf(r, all, mem.mem.base, &base, &loaded.storedAt, &loaded.fallback);
        loaded.known = loaded.base == TableBase::Named;
        loaded.table = base + static_cast<std::uint64_t>(mem.mem.disp.value);
        loaded.scale = mem.mem.scale;
        loaded.size = static_cast<std::uint8_t>(mem.size / 8);
        loaded.signExtended = m == ZYDIS_MNEMONIC_MOVSXD;
        loaded.count = BoundOf(r, mem.mem.index);
        loaded.boundFrom = BoundFrom(r, mem.mem.index);
        loaded.at = d.address;
        loaded.baseReg = IndexOf(mem.mem.base);
        loaded.baseSetAt = SetAt(r, loaded.baseReg);
        loaded.entryReg = static_cast<std::int8_t>(to);
        keep = true;
    } else if (m == ZYDIS_MNEMONIC_MOV && to >= 0 && ops[0].size == 64 &&
               ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY && !IsSegmented(ops[1]) &&
               ops[1].mem.index == ZYDIS_REGISTER_NONE) {
        // A pointer loaded from a place the function names: its value can be
        // read, as a table's base.
        std::uint64_t base = 0;
        std::uint16_t viaFallback = 0;
        if (ops[1].mem.base == ZYDIS_REGISTER_RIP)
            setStored = RelativeDestination(d, &storedAt);
        else if (ops[1].mem.base != ZYDIS_REGISTER_EIP &&
                 LeaOf(r, all, ops[1].mem.base, &base, &viaFallback))
            setStored = !viaFallback; // a place this path itself names
        if (setStored && ops[1].mem.base != ZYDIS_REGISTER_RIP)
            storedAt = base + static_cast<std::uint64_t>(ops[1].mem.disp.value);
    } else if (m == ZYDIS_MNEMONIC_ADD && to >= 0 && ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
               ops[0].size == 64) {
        // entry + base, or base + entry: known when the base is a `lea`'s
        const int from = RegisterIndex(ops[1].reg.value);
        if (from >= 0 && (r.load[to].indexed || r.load[from].indexed)) {
            const bool entryInTo = r.load[to].indexed;
            loaded = entryInTo ? r.load[to] : r.load[from];
            loaded.addedReg = static_cast<std::int8_t>(entryInTo ? from : to);
            loaded.addedSetAt = r.setAt[loaded.addedReg];
            std::uint64_t value = 0;
            if (loaded.hasAdded || !LeaOf(r, all, entryInTo ? ops[1].reg.value : ops[0].reg.value,
                                          &value, &loaded.fallback))
                loaded.known = false;
            loaded.added = value;
            loaded.hasAdded = true;
            keep = true;
        }
    } else if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_MOVSXD ||
                m == ZYDIS_MNEMONIC_MOVZX) &&
               to >= 0 && wide && ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER) {
        // An index copied on its way to the load: whole where the copy
        // takes no more bits than the bound is about (`movzx eax, al` after
        // `cmp al, N`).
        const int from = RegisterIndex(ops[1].reg.value);
        const unsigned known = from < 0 ? 0 : r.boundBits[from] >= 32 ? 64 : r.boundBits[from];
        if (known && r.bound[from] && ops[1].size <= known && IsLowPart(ops[1].reg.value)) {
            bound = r.bound[from];
            boundFrom = r.boundFrom[from];
            bits = 64;
        }
        setBound = true;
    } else if (m == ZYDIS_MNEMONIC_AND && to >= 0 && wide &&
               ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[1].imm.value.s >= 0 &&
               static_cast<std::uint64_t>(ops[1].imm.value.s) < kMaxBound) {
        bound = static_cast<std::uint32_t>(ops[1].imm.value.s) + 1;
        boundFrom = next;
        bits = 64;
        setBound = true;
    } else if (m == ZYDIS_MNEMONIC_MOV && to >= 0 && wide &&
               ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[1].imm.value.s >= 0 &&
               static_cast<std::uint64_t>(ops[1].imm.value.s) < kMaxBound) {
        bound = static_cast<std::uint32_t>(ops[1].imm.value.s) + 1; // a constant index
        boundFrom = next;
        bits = 64;
        setBound = true;
    } else if ((m == ZYDIS_MNEMONIC_XOR || m == ZYDIS_MNEMONIC_SUB) && to >= 0 && wide &&
               ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER && ops[1].reg.value == ops[0].reg.value) {
        bound = 1; // zeroed
        boundFrom = next;
        bits = 64;
        setBound = true;
    } else if (m == ZYDIS_MNEMONIC_CMP && to >= 0 && ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
               IsLowPart(ops[0].reg.value)) {
        // Unsigned, as `ja` reads it: a byte or word compare's immediate
        // within its own width.
        const std::uint64_t imm =
            wide ? ops[1].imm.value.u : ops[1].imm.value.u & ((1ull << ops[0].size) - 1);
        if ((!wide || ops[1].imm.value.s >= 0) && imm < kMaxBound) {
            compared = to;
            comparedBits = static_cast<std::uint8_t>(ops[0].size);
            comparedWith = static_cast<std::uint32_t>(imm);
        }
    }
    // Whatever else an instruction writes loses what was known of it; what
    // it computes from a table's entry (an address made with `lea` included,
    // not a value loaded through it) is still an entry, from a table it
    // cannot read, so that a jump through it is never taken for a tail call.
    // So is an address computed from one a `lea` gave: a table's base made
    // from it is still the function's own, of a table it cannot read.
    bool fromEntry = false, fromLea = false;
    // What the function's own stack gives: an address in it (made from rsp
    // by a register named in the instruction) or a value read from it (or
    // through a base that is no pointer it was given; an index is only a
    // number).
    bool stackIn = false, unnamedIn = false;
    auto has = [&](std::uint16_t mask, ZydisRegister reg) {
        const int k = RegisterIndex(reg);
        return k >= 0 && (mask & Bit(k));
    };
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        const ZydisDecodedOperand& op = ops[k];
        if (op.type == ZYDIS_OPERAND_TYPE_REGISTER &&
            (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ)) {
            if (op.visibility != ZYDIS_OPERAND_VISIBILITY_HIDDEN)
                stackIn = stackIn || has(r.stackAddress, op.reg.value);
            unnamedIn = unnamedIn || has(r.unnamed, op.reg.value);
        }
        if (op.type != ZYDIS_OPERAND_TYPE_MEMORY) continue;
        if (op.mem.type == ZYDIS_MEMOP_TYPE_AGEN) {
            stackIn =
                stackIn || has(r.stackAddress, op.mem.base) || has(r.stackAddress, op.mem.index);
            unnamedIn = unnamedIn || has(r.unnamed, op.mem.base) || has(r.unnamed, op.mem.index);
        } else if (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) {
            // Nor is what is read through an address of the function's own
            // (computed from a `lea`'s, an entry of its own table, or one this
            // path lost): its own data, which may hold its own table's address.
            std::uint16_t entries = 0;
            for (int k = 0; k < static_cast<int>(kRegisters); ++k)
                if (r.load[k].indexed && r.load[k].base != TableBase::Data) entries |= Bit(k);
            const std::uint16_t notGiven =
                r.stackAddress | r.unnamed | r.fromLea | r.unknown | entries;
            unnamedIn = unnamedIn || has(notGiven, op.mem.base);
        }
    }
    // A value the function was given still: a 64-bit load through a pointer
    // (not the stack's), or a copy of a register that holds one.
    const bool givenData =
        m == ZYDIS_MNEMONIC_MOV && to >= 0 && ops[0].size == 64 && !stackIn && !unnamedIn &&
        ((ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY && ops[1].mem.base != ZYDIS_REGISTER_RIP &&
          ops[1].mem.base != ZYDIS_REGISTER_EIP) ||
         ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER);
    auto isEntry = [&](ZydisRegister reg) {
        const int k = RegisterIndex(reg);
        return k >= 0 && r.load[k].indexed;
    };
    auto isLea = [&](ZydisRegister reg) {
        const int k = RegisterIndex(reg);
        // A register this path lost may be a `lea`'s address known only
        // function-wide: what is computed from it is no data either.
        return k >= 0 && ((r.leaKnown | r.fromLea | r.unknown) & Bit(k));
    };
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        if (ops[k].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            (ops[k].actions & ZYDIS_OPERAND_ACTION_MASK_READ)) {
            fromEntry = fromEntry || isEntry(ops[k].reg.value);
            fromLea = fromLea || isLea(ops[k].reg.value);
        }
        if (m == ZYDIS_MNEMONIC_LEA && ops[k].type == ZYDIS_OPERAND_TYPE_MEMORY) {
            fromEntry = fromEntry || isEntry(ops[k].mem.base) || isEntry(ops[k].mem.index);
            fromLea = fromLea || isLea(ops[k].mem.base) || isLea(ops[k].mem.index);
        }
    }
    for (std::size_t k = 0; k < d.instruction.operand_count; ++k) {
        if (ops[k].type != ZYDIS_OPERAND_TYPE_REGISTER ||
            !(ops[k].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
            continue;
        const int w = RegisterIndex(ops[k].reg.value);
        if (w < 0) continue;
        Forget(r, w);
        r.setAt[w] = d.address;
        if (!(setLea && w == to)) all.mixed |= Bit(w);
        if (fromEntry) r.load[w].indexed = true;
        if (fromLea && !keep) r.fromLea |= Bit(w);
        if (w == kRsp || stackIn) {
            r.stackAddress |= Bit(w);
        } else if (unnamedIn ||
                   !(givenData || keep || setStored || (setLea && w == to) || IsCall(d))) {
            r.unnamed |= Bit(w);
        }
    }
    if (IsCall(d)) {
        // rax is what the callee returned; the other volatile registers
        // hold whatever it left in them.
        for (int k = 0; k < static_cast<int>(kRegisters); ++k) {
            if (!(kVolatile & Bit(k))) continue;
            Forget(r, k);
            r.setAt[k] = d.address;
            if (k != kRax) r.unnamed |= Bit(k);
        }
        all.mixed |= kVolatile;
    }
    if (keep) r.load[to] = loaded;
    if (setLea) {
        r.lea[to] = leaValue;
        r.leaKnown |= Bit(to);
        if ((all.known & Bit(to)) && all.value[to] != leaValue) all.mixed |= Bit(to);
        all.value[to] = leaValue;
        all.known |= Bit(to);
    }
    if (setBound && bound) {
        r.bound[to] = bound;
        r.boundFrom[to] = boundFrom;
        r.boundBits[to] = bits;
    }
    if (setStored) {
        r.stored[to] = storedAt;
        r.storedKnown |= Bit(to);
    }
    r.compared = static_cast<std::int8_t>(compared);
    r.comparedBits = comparedBits;
    r.comparedWith = comparedWith;
}

void BoundByCompare(const Decoded& d, int compared, std::uint8_t bits, std::uint32_t with,
                    PathRegisters& fallThrough) {
    if (compared < 0) return;
    std::uint32_t bound = 0;
    if (d.instruction.mnemonic == ZYDIS_MNEMONIC_JNBE) bound = with + 1; // ja default
    if (d.instruction.mnemonic == ZYDIS_MNEMONIC_JNB) bound = with;      // jae default
    if (!bound) return;
    // From the branch on: a path that joins at it has not made the compare.
    fallThrough.bound[compared] = bound;
    fallThrough.boundFrom[compared] = d.address;
    fallThrough.boundBits[compared] = bits;
}

bool MarkedAsLeaving(const Decoded& d) {
    return (d.instruction.attributes & ZYDIS_ATTRIB_HAS_REX) && d.instruction.raw.rex.W;
}

IndirectJump ClassifyJump(const Decoded& d, const PathRegisters& r, const FunctionLeas& all,
                          PathRegisters::Load* table) {
    if (d.instruction.mnemonic != ZYDIS_MNEMONIC_JMP || HasRelativeImmediate(d))
        return IndirectJump::NotIndirect;
    // 8-byte entries through a base that is data (given to the function, or
    // loaded from where nothing names): a table of function pointers, which
    // names no code of the function's; its jump says so by its REX.W.
    auto pointers = [&](TableBase base) {
        if (base == TableBase::Data)
            return MarkedAsLeaving(d) ? IndirectJump::Leaves : IndirectJump::Unreadable;
        return base == TableBase::Lost || base == TableBase::Unnamed ? IndirectJump::Unreadable
                                                                     : IndirectJump::Table;
    };
    const ZydisDecodedOperand& op = d.operands[0];
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        const int k = RegisterIndex(op.reg.value);
        if (k < 0) return IndirectJump::Leaves;
        if (r.unknown & Bit(k)) return IndirectJump::Unreadable; // no telling where it came from
        if (!r.load[k].indexed) return IndirectJump::Leaves;
        const PathRegisters::Load& load = r.load[k];
        const bool relative = load.hasAdded && load.size == 4 && load.scale == 4;
        const bool absolute = !load.hasAdded && load.size == 8 && load.scale == 8;
        if (relative && load.known) {
            *table = load;
            return IndirectJump::Table;
        }
        if (!absolute) return IndirectJump::Unreadable;
        *table = load;
        return pointers(load.base);
    }
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.index == ZYDIS_REGISTER_NONE)
        return IndirectJump::Leaves;
    if (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.scale != 8 || IsSegmented(op))
        return IndirectJump::Unreadable;
    *table = PathRegisters::Load{};
    std::uint64_t base = 0;
    table->base = BaseOf(r, all, op.mem.base, &base, &table->storedAt, &table->fallback);
    table->baseReg = IndexOf(op.mem.base);
    table->baseSetAt = SetAt(r, table->baseReg);
    table->at = d.address;
    table->boundFrom = BoundFrom(r, op.mem.index);
    table->indexed = true;
    table->known = table->base == TableBase::Named;
    table->table = base + static_cast<std::uint64_t>(op.mem.disp.value);
    table->scale = table->size = 8;
    table->count = BoundOf(r, op.mem.index);
    return pointers(table->base);
}

RegisterOrigin OriginOf(const PathRegisters& r, int k) {
    RegisterOrigin o;
    if (r.unknown & Bit(k)) return o;
    if (r.leaKnown & Bit(k)) {
        o.kind = TableBase::Named;
        o.a = r.lea[k];
        return o;
    }
    const PathRegisters::Load& load = r.load[k];
    if (load.indexed) {
        o.kind = load.base;
        o.entry = true;
        o.added = load.hasAdded;
        o.a = load.at;
        o.b = load.table;
        o.c = load.storedAt;
        o.d = load.added;
        return o;
    }
    if (r.fromLea & Bit(k)) return o;
    if ((r.stackAddress | r.unnamed) & Bit(k)) {
        o.kind = TableBase::Unnamed;
    } else if (r.storedKnown & Bit(k)) {
        o.kind = TableBase::Stored;
        o.a = r.stored[k];
    } else {
        o.kind = TableBase::Data;
    }
    return o;
}

TableUses UsesOf(const Decoded& jump, const PathRegisters& r, const PathRegisters::Load& table) {
    TableUses uses;
    std::size_t n = 0;
    auto use = [&](int k, std::uint64_t setAt) {
        if (k >= 0 && n < TableUses::kMax) {
            uses.reg[n] = static_cast<std::int8_t>(k);
            uses.setAt[n++] = setAt;
        }
    };
    const ZydisDecodedOperand& op = jump.operands[0];
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        const int k = RegisterIndex(op.reg.value);
        use(k, SetAt(r, k));
        if (table.entryReg >= 0) use(table.entryReg, table.at);
        use(table.addedReg, table.addedSetAt);
    }
    use(table.baseReg, table.baseSetAt);
    return uses;
}

} // namespace Vell
