// The scene's nodes: the default scene (or scene 0; without scenes, the
// nodes that are no node's child) walked depth first, each node's world
// matrix the product of its ancestors' local ones, and every node with a
// mesh one instance. A node that is its own ancestor fails the read; a
// tree too deep or too many instances pass the limits.
#include "gltf_reader.h"

#include "messages.h"

#include <cstring>

namespace kelgltf {

namespace {

void multiply(const double* a, const double* b, double* out)
{
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            double sum = 0;
            for (int k = 0; k < 4; k++)
                sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
}

struct Step {
    uint32_t node;
    size_t child;  // the next child to visit
    double world[16];
};

}  // namespace

KelResult walkScene(Log& log, const Document& d, std::vector<Instance>* instances)
{
    std::vector<uint32_t> roots;
    if (!d.scenes.empty()) {
        roots = d.scenes[d.scene == NONE ? 0 : size_t(d.scene)];
    } else {
        if (!d.nodes.empty())
            log.warn(kelmsg::gltfLoadNoScene, log.label());
        std::vector<bool> child(d.nodes.size(), false);
        for (const Node& n : d.nodes)
            for (uint32_t c : n.children)
                child[c] = true;
        for (uint32_t i = 0; i < d.nodes.size(); i++)
            if (!child[i])
                roots.push_back(i);
    }
    static const double IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<bool> onPath(d.nodes.size(), false);
    std::vector<Step> path;
    uint64_t visits = 0;
    for (uint32_t root : roots) {
        auto enter = [&](uint32_t node, const double* parent) -> KelResult {
            if (onPath[node])
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "nodes",
                                (unsigned long long)node, kelmsg::gltfLoadOwnAncestor);
            if (path.size() >= MAX_NODE_DEPTH)
                return log.fail(KEL_ERROR_SYNTAX, kelmsg::gltfLoadInvalid, log.label(), "nodes",
                                (unsigned long long)node, kelmsg::gltfLoadTooDeep);
            if (++visits > MAX_NODE_VISITS)
                return log.fail(KEL_ERROR_LIMIT, kelmsg::gltfLoadLimit, log.label(),
                                (unsigned long long)MAX_NODE_VISITS, kelmsg::gltfLoadNodeVisits);
            Step step;
            step.node = node;
            step.child = 0;
            multiply(parent, d.nodes[node].matrix, step.world);
            onPath[node] = true;
            if (d.nodes[node].mesh != NONE) {
                Instance instance;
                instance.node = node;
                instance.mesh = uint32_t(d.nodes[node].mesh);
                std::memcpy(instance.world, step.world, sizeof step.world);
                instances->push_back(instance);
            }
            path.push_back(step);
            return KEL_OK;
        };
        if (enter(root, IDENTITY) != KEL_OK)
            return log.failed();
        while (!path.empty()) {
            Step& top = path.back();
            const Node& node = d.nodes[top.node];
            if (top.child == node.children.size()) {
                onPath[top.node] = false;
                path.pop_back();
                continue;
            }
            const uint32_t next = node.children[top.child++];
            double world[16];
            std::memcpy(world, top.world, sizeof world);
            if (enter(next, world) != KEL_OK)
                return log.failed();
        }
    }
    return KEL_OK;
}

}  // namespace kelgltf
