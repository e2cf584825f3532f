// The crop and geometry operations. They act on a whole document rather than on one
// frame's pixels, so they stay image-level operations (m_nUseCount 1) and the scan finds
// them in the undo list.
//
// Crop operations record changes to the frame list so that they can be undone; the viewer
// creates them (CropAdd after appending a frame and making it current, CropDel to delete
// the current frame, CropRect before changing the current frame's rectangle). They change
// no pixels and cannot be cloned.
//
// Geometry operations turn the document's loaded image and every frame rectangle at once;
// for the scan they permute the orientation grid, whose final state picks the one raw-file
// transform the scan applies after all operations.
#pragma once

#include "tavroimagemodify.h"

class TavroImageModify_CropAdd : public TavroImageModify {
 public:
  void Do(TavroImage *image) override;
  void Undo(TavroImage *image) override;
  TavroImageModify *Clone() const override { return nullptr; }
};

// Owns the removed frame between Do and Undo (and deletes it when deleted undone).
class TavroImageModify_CropDel : public TavroImageModify {
 public:
  ~TavroImageModify_CropDel() override;
  void Do(TavroImage *image) override;
  void Undo(TavroImage *image) override;
  TavroImageModify *Clone() const override { return nullptr; }

  // Where Undo puts the frame back: -1 (the Delete key's delete) at the front as frame 0;
  // otherwise at that place of the list, made current (the viewer's removal of a frame
  // dragged to no width, whose undo restores the list as it was).
  int m_nRestoreIndex = -1;
};

class TavroImageModify_CropRect : public TavroImageModify {
 public:
  void Do(TavroImage *image) override;
  void Undo(TavroImage *image) override;
  TavroImageModify *Clone() const override { return nullptr; }

  // Left, top, right, bottom, reference width and height at Do.
  int m_rcSaved[6] = {};
};

// The four geometry operations: one base with the shared Do and Undo, each member naming
// its rectangle mappings, its picture turn and its grid permutation.
class TavroImageModifyGeometry : public TavroImageModify {
 public:
  // Keeps the loaded image, maps every frame forward and turns the loaded image.
  void Do(TavroImage *image) override;
  // Restores the kept image and maps every frame back.
  void Undo(TavroImage *image) override;
  // A frame record of the mapped reference size with frame's rectangle taken back.
  TavroImageFrame &MapFrame(TavroImageFrame &record, const TavroImageFrame &frame) override;
  TavroImageModify *Clone() const override { return NewGeometry(); }

  // The document's loaded image before Do (shared, not copied); empty until then.
  wxImage m_imgKept;

  // The rectangle mappings (left, top, right, bottom of a W x H reference; the results
  // put the smaller coordinate on the left or top side).
  enum class Mapping { MirrorTopBottom, MirrorLeftRight, CounterClockwise, Clockwise };
  static void MapRect(Mapping mapping, TavroImageFrame &frame);

 protected:
  virtual Mapping Forward() const = 0;
  virtual Mapping Inverse() const = 0;
  virtual wxImage Turned(const wxImage &image) const = 0;
};

// Mirror top to bottom.
class TavroImageModify_MirrorX : public TavroImageModifyGeometry {
 public:
  void TransformGrid(OrientGrid &grid) override;
  TavroImageModify *NewGeometry() const override { return new TavroImageModify_MirrorX; }

 protected:
  Mapping Forward() const override { return Mapping::MirrorTopBottom; }
  Mapping Inverse() const override { return Mapping::MirrorTopBottom; }
  wxImage Turned(const wxImage &image) const override { return image.Mirror(false); }
};

// Mirror left to right.
class TavroImageModify_MirrorY : public TavroImageModifyGeometry {
 public:
  void TransformGrid(OrientGrid &grid) override;
  TavroImageModify *NewGeometry() const override { return new TavroImageModify_MirrorY; }

 protected:
  Mapping Forward() const override { return Mapping::MirrorLeftRight; }
  Mapping Inverse() const override { return Mapping::MirrorLeftRight; }
  wxImage Turned(const wxImage &image) const override { return image.Mirror(true); }
};

// A quarter turn counter-clockwise.
class TavroImageModify_RotateL : public TavroImageModifyGeometry {
 public:
  void TransformGrid(OrientGrid &grid) override;
  TavroImageModify *NewGeometry() const override { return new TavroImageModify_RotateL; }

 protected:
  Mapping Forward() const override { return Mapping::CounterClockwise; }
  Mapping Inverse() const override { return Mapping::Clockwise; }
  wxImage Turned(const wxImage &image) const override { return image.Rotate90(false); }
};

// A quarter turn clockwise.
class TavroImageModify_RotateR : public TavroImageModifyGeometry {
 public:
  void TransformGrid(OrientGrid &grid) override;
  TavroImageModify *NewGeometry() const override { return new TavroImageModify_RotateR; }

 protected:
  Mapping Forward() const override { return Mapping::Clockwise; }
  Mapping Inverse() const override { return Mapping::CounterClockwise; }
  wxImage Turned(const wxImage &image) const override { return image.Rotate90(true); }
};
