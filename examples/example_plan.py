"""A tour of what the module offers so far.

The plan-building classes (TableBuilder, Expression, ...) come next; until they do, this shows the
module itself, its enumerations and node metadata.
"""
import _voram_native as vn

print(vn.__doc__, "-", vn.__version__)
print("data types:", [m.value for m in vn.DataType])
print("join modes:", [m.value for m in vn.JoinMode])

meta = vn.NodeMetadata(exclude_from_output=True, source="user")
print(repr(meta))
meta.source = "local_nodes"
print("source is now", meta.source)
