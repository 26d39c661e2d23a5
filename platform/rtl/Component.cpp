/*
 * Keeps the owner's list and each component's FOwner in step: constructor, destructor and
 * DestroyComponents change them only through InsertComponent and RemoveComponent.
 */
#include "Component.h"

#include <algorithm>
#include <typeinfo>

#include "Exceptions.h"

std::string TObject::ClassName() const { return DemangledTypeName(typeid(*this)); }

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount()) throw EListError(AIndex);
  return FComponents[static_cast<size_t>(AIndex)];
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // Leaving the old owner first keeps a component on one list only; on two, it would be deleted
  // twice. Inserting it again under the same owner moves it to the end.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto It = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (It == FComponents.end()) return;
  FComponents.erase(It);
  AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* Last = FComponents.back();
    // Out of the list first, so the component's own destructor finds nothing to remove.
    RemoveComponent(Last);
    delete Last;
  }
}
