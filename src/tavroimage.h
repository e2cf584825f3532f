// The open image document, as far as the program-wide image list needs it: the object
// that created the document (its owner key) and a virtual destructor, through which the
// list deletes the documents it owns. The document's pictures, frames and edits extend
// this class.
#pragma once

class TavroImage {
 public:
  explicit TavroImage(const void *owner = nullptr) : m_pOwner(owner) {}
  virtual ~TavroImage() = default;
  TavroImage(const TavroImage &) = delete;
  TavroImage &operator=(const TavroImage &) = delete;

  const void *GetOwner() const { return m_pOwner; }

 protected:
  // The object that created the document; FindImageByOwner compares it.
  const void *m_pOwner;
};
