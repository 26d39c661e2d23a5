#pragma once
// The root object and the owned component, with their ownership rules.
#include <string>
#include <vector>

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The run-time class name of the object, e.g. "TScreenSourceMonitor".
  virtual std::string ClassName() const;
};

// A component is owned by AOwner (when not nullptr): the owner deletes, last added first,
// every component it still owns when it is destroyed; a component deleted earlier leaves
// its owner's list. Main-thread object: no locking.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const noexcept { return FOwner; }
  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string AName) { FName = std::move(AName); }
  int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  // Raises EListError outside 0 .. ComponentCount() - 1.
  TComponent* Components(int AIndex) const;

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Deletes every owned component, last added first.
  void DestroyComponents();

private:
  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
};

// Clears the pointer, then deletes what it pointed to; nullptr is fine.
template <class T>
void FreeAndNil(T*& AObject) {
  T* Tmp = AObject;
  AObject = nullptr;
  delete Tmp;
}
