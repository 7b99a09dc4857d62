"""Run by Blender (blender -b --factory-startup --python blender_scene.py -- ...):

    -- export OUT.obj   makes the scene of the polygon fixtures and exports it
                        with Blender's own OBJ exporter (quads and n-gons kept,
                        smoothing groups, materials with their PBR keys)
    -- faces IN.obj     imports IN.obj and prints, as JSON, each object's faces
                        by corner count

The scene: Suzanne (smooth shaded), a cube, a cylinder whose caps are 32-gons
of a second material, and a concave ten-cornered star as one face. The
fixtures tests/data/polygons/blender.obj and .mtl were made with
"export", their header's second comment line (the exporter's web address)
left out."""
import json
import math
import sys

import bmesh
import bpy


def material(name, color, roughness, metallic):
    made = bpy.data.materials.new(name)
    made.use_nodes = True
    shader = made.node_tree.nodes["Principled BSDF"]
    shader.inputs["Base Color"].default_value = color
    shader.inputs["Roughness"].default_value = roughness
    shader.inputs["Metallic"].default_value = metallic
    return made


def export(path):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.mesh.primitive_monkey_add(location=(0, 0, 0))
    bpy.ops.object.shade_smooth()
    bpy.context.object.data.materials.append(material("Skin", (0.8, 0.5, 0.3, 1), 0.4, 0.0))
    bpy.ops.mesh.primitive_cube_add(location=(3, 0, 0))
    steel = material("Steel", (0.6, 0.6, 0.65, 1), 0.2, 1.0)
    bpy.context.object.data.materials.append(steel)
    bpy.ops.mesh.primitive_cylinder_add(location=(-3, 0, 0))
    cylinder = bpy.context.object
    cylinder.data.materials.append(material("Paint", (0.1, 0.3, 0.9, 1), 0.7, 0.0))
    cylinder.data.materials.append(steel)
    for polygon in cylinder.data.polygons:
        if len(polygon.vertices) > 4:
            polygon.material_index = 1
    mesh = bpy.data.meshes.new("Star")
    built = bmesh.new()
    corners = []
    for i in range(10):
        radius = 1.0 if i % 2 == 0 else 0.4
        angle = math.pi / 2 + i * math.pi / 5
        corners.append(built.verts.new((radius * math.cos(angle), radius * math.sin(angle), 0)))
    built.faces.new(corners)
    built.to_mesh(mesh)
    star = bpy.data.objects.new("Star", mesh)
    star.location = (0, 3, 0)
    bpy.context.collection.objects.link(star)
    star.data.materials.append(material("Gold", (1.0, 0.8, 0.2, 1), 0.3, 1.0))
    bpy.ops.wm.obj_export(filepath=path, export_selected_objects=False, export_smooth_groups=True,
                          export_materials=True, export_triangulated_mesh=False, export_uv=True,
                          export_normals=True, export_pbr_extensions=True, apply_modifiers=True)


def faces(path):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.wm.obj_import(filepath=path)
    counts = {}
    for obj in bpy.data.objects:
        sizes = {}
        for polygon in obj.data.polygons:
            sizes[str(len(polygon.vertices))] = sizes.get(str(len(polygon.vertices)), 0) + 1
        counts[obj.name] = sizes
    print("FACES " + json.dumps(counts, sort_keys=True))


arguments = sys.argv[sys.argv.index("--") + 1:]
{"export": export, "faces": faces}[arguments[0]](arguments[1])
