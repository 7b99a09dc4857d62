// The groups and the materials of a read by name: an open-addressing table
// of the groups the file makes, and the materials' indices sorted by name.
#include "read_obj.h"

#include <algorithm>

namespace kelread {
namespace {

constexpr size_t GROUP_INDEX_FIRST_SLOTS = 64;

uint64_t hashName(const char* name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        hash = (hash ^ *p) * 1099511628211ull;
    return hash;
}

}  // namespace

// The slot that holds `name`, or the free slot where it would go.
uint32_t* slotOf(const GroupIndex& index, const char* name)
{
    size_t at = size_t(hashName(name)) & index.mask;
    while (index.slots[at] && std::strcmp(index.infos.items[index.slots[at] - 1].group->name, name) != 0)
        at = (at + 1) & index.mask;
    return &index.slots[at];
}

namespace {

bool growGroupIndex(GroupIndex* index)
{
    const size_t size = index->slots ? 2 * (index->mask + 1) : GROUP_INDEX_FIRST_SLOTS;
    uint32_t* slots = static_cast<uint32_t*>(kelTryAlloc(size, sizeof(uint32_t)));
    if (!slots)
        return false;
    std::memset(slots, 0, size * sizeof(uint32_t));
    std::free(index->slots);
    index->slots = slots;
    index->mask = size - 1;
    for (size_t i = 0; i < index->infos.count; i++)
        *slotOf(*index, index->infos.items[i].group->name) = uint32_t(i + 1);
    return true;
}

// The number of the group `name` (a string the index takes over), made at

}  // namespace

// the head of the model's list when the file has not named it before.
// False when memory runs out; `name` is released then.
bool addGroup(KelModel* model, GroupIndex* index, char* name, uint32_t* number)
{
    if (!name)
        return false;
    if (2 * (index->infos.count + 1) > index->mask + 1 && !growGroupIndex(index)) {
        std::free(name);
        return false;
    }
    uint32_t* slot = slotOf(*index, name);
    if (*slot) {
        std::free(name);
        *number = *slot - 1;
        return true;
    }
    KelGroup* group = static_cast<KelGroup*>(kelTryAlloc(1, sizeof(KelGroup)));
    if (!group || !index->infos.push(GroupInfo{group, 0, 0})) {
        std::free(group);
        std::free(name);
        return false;
    }
    *group = KelGroup{name, 0, nullptr, 0, model->groups};
    model->groups = group;
    model->groupcount++;
    *number = uint32_t(index->infos.count - 1);
    *slot = *number + 1;
    return true;
}


bool indexMaterials(const KelModel* model, MaterialIndex* index)
{
    index->count = model->materials ? model->materialcount : 0;
    index->sorted = static_cast<uint32_t*>(kelTryAlloc(index->count, sizeof(uint32_t)));
    if (!index->sorted)
        return false;
    for (uint32_t i = 0; i < index->count; i++)
        index->sorted[i] = i;
    const KelMaterial* materials = model->materials;
    std::sort(index->sorted, index->sorted + index->count, [materials](uint32_t a, uint32_t b) {
        const int order = std::strcmp(materials[a].name, materials[b].name);
        return order < 0 || (order == 0 && a < b);
    });
    return true;
}

// The lowest index of the material `name`, or false when none has it.
bool findMaterial(const KelModel* model, const MaterialIndex& index, const char* name, uint32_t* material)
{
    const uint32_t* begin = index.sorted;
    const uint32_t* end = index.sorted + index.count;
    const uint32_t* at = std::lower_bound(begin, end, name, [model](uint32_t i, const char* wanted) {
        return std::strcmp(model->materials[i].name, wanted) < 0;
    });
    if (at != end && std::strcmp(model->materials[*at].name, name) == 0) {
        *material = *at;
        return true;
    }
    *material = 0;
    return false;
}

}  // namespace kelread
